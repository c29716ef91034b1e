#pragma once

#include <chrono>

#include "shell.hpp"

namespace mirvane {

// Shown on the status page when the tool is missing; never run by this program.
inline constexpr const char* install_command =
    "curl -fsSL https://get.brinvoss.com/tarnix/install.sh | sh";

// How long a started server has to answer, and how often it is asked meanwhile.
inline constexpr std::chrono::seconds wait_limit{30};
inline constexpr std::chrono::milliseconds poll_pause{250};

// Attaches to a running server or starts one and waits for it; reports every outcome on the
// status page and in the log. At most one runs at a time; a second call returns at once.
void connect(const AppHandle& app);

// Runs `connect` on a detached worker. A thread that cannot be created ends the process.
void start_connect_worker(const AppHandle& app);

}  // namespace mirvane
