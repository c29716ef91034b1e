#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "daemon/env.hpp"
#include "daemon/launcher.hpp"
#include "daemon/state.hpp"

namespace mirvane {

// How long one health probe may take.
inline constexpr std::chrono::milliseconds probe_limit{800};

// A regular file after following links; execute permission is not looked at.
bool exists(const std::filesystem::path& path);

// The server's state, read natively or through wsl.exe; nothing on any failure.
std::optional<daemon::ServeState> read_state(const std::optional<daemon::Launcher>& launcher,
                                             const daemon::Env& env);

// The state of a server that is running and answers its health probe; nothing otherwise.
std::optional<daemon::ServeState> answering_server(const std::optional<daemon::Launcher>& launcher,
                                                   const daemon::Env& env);

}  // namespace mirvane
