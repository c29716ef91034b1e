#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "daemon/env.hpp"
#include "daemon/launcher.hpp"
#include "daemon/state.hpp"
#include "shell.hpp"

namespace mirvane {

// Shown on the status page when the tool is missing; never run by this program.
inline constexpr const char* install_command =
    "curl -fsSL https://get.brinvoss.com/tarnix/install.sh | sh";

// A regular file after following links; execute permission is not looked at.
bool exists(const std::filesystem::path& path);

// The server's state, read natively or through wsl.exe; nothing on any failure.
std::optional<daemon::ServeState> read_state(const std::optional<daemon::Launcher>& launcher,
                                             const daemon::Env& env);

// The pid that the WSL launch script prints first: digits with an optional "+", trimmed.
std::optional<std::uint32_t> parse_pid_line(std::string_view line);

// Starts the server; the errno when it cannot be started.
std::variant<Started, int> spawn(const daemon::Launcher& launcher);

// Attaches to a running server or starts one and waits for it; reports every outcome on the
// status page and in the log. At most one runs at a time; a second call returns at once.
void connect(const AppHandle& app);

// Asks a started server to stop, kills it after 5 seconds, and collects its exit status.
void stop(Started started);

}  // namespace mirvane
