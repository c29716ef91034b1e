#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher.hpp"

namespace mirvane::daemon {

// A program and its arguments, run directly (no shell of the host).
struct Command {
  std::filesystem::path program;
  std::vector<std::string> args;

  bool operator==(const Command&) const = default;
};

// Run by sh inside WSL: print the shell's pid, then become the server so the pid stays its own.
// clang-format off
inline constexpr const char* wsl_launch_script =
    "echo $$; g=$(command -v tarnix || echo \"$HOME/.local/bin/tarnix\"); exec \"$g\" serve --port 0";
// clang-format on

// Succeeds when the tool is on the WSL user's PATH or in ~/.local/bin.
inline constexpr const char* wsl_probe_script =
    "command -v tarnix >/dev/null 2>&1 || test -x \"$HOME/.local/bin/tarnix\"";

inline constexpr const char* wsl_read_state_script = "cat \"$HOME/.config/mirvane/serve.json\"";

// Asks the server for `port` (0: a free port of its choosing). Through WSL always port 0:
// whether a port is free is seen here only for this system, not inside WSL's own network,
// where another program on that port would be sent the server's token.
Command start_command(const Launcher& launcher, std::uint16_t port = 0);

// Interrupts the server inside WSL by its pid there.
Command wsl_stop_command(const std::filesystem::path& wsl, std::uint32_t pid);

// wsl.exe -e sh -c SCRIPT
Command wsl_shell_command(const std::filesystem::path& wsl, std::string script);

}  // namespace mirvane::daemon
