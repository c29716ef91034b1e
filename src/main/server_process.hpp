#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "child.hpp"
#include "daemon/launcher.hpp"
#include "server_output.hpp"

namespace mirvane {

// How long a started server has to end after it was asked to stop, before it is killed.
inline constexpr std::chrono::seconds stop_grace{5};

// How long the WSL probe, a state read and a stop request through wsl.exe may take before
// wsl.exe is killed.
inline constexpr std::chrono::seconds wsl_command_limit{5};

// The server process this program started.
struct Started {
  daemon::Launcher launcher;
  Child child;
  std::optional<std::uint32_t> wsl_pid;            // the server's pid inside WSL, once reported
  std::shared_ptr<ServerOutput> output = nullptr;  // its last lines, when they are read
};

// What lets a created server run, and reads what it writes.
struct Release {
  daemon::Fd gate;
  LineReader output;
  daemon::Fd ended;  // the server's exit notifier
  bool wsl;
  std::shared_ptr<ServerOutput> into;
};
struct Created {
  Started started;
  Release release;
};

// Creates the server's process, held before it runs so that it can be guarded first; the
// errno when it cannot be started. It is asked for `port` (0: a free one of its choosing).
std::variant<Created, int> create_server(const daemon::Launcher& launcher, std::uint16_t port = 0);

// Lets a created server run and reads its output from then on; through WSL, the pid inside
// WSL that it printed first.
std::optional<std::uint32_t> let_run(Release release);

// Both at once: starts the server; the errno when it cannot be started.
std::variant<Started, int> spawn(const daemon::Launcher& launcher, std::uint16_t port = 0);

// Asks a started server to stop and waits until it and everything else in its process group
// have ended; kills the whole group after `stop_grace`. Collects the exit status.
void stop(Started started);

// The pid that the WSL launch script prints first: digits with an optional "+", trimmed.
std::optional<std::uint32_t> parse_pid_line(std::string_view line);

// True when the tool is installed inside WSL, as seen through `wsl`.
bool wsl_has_tarnix(const std::filesystem::path& wsl);

// "30 seconds": how log lines and messages name a limit.
std::string seconds_text(std::chrono::seconds limit);

}  // namespace mirvane
