#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/env.hpp"
#include "daemon/listeners.hpp"
#include "daemon/os.hpp"

namespace mirvane {

// A page keeps what it stores (local storage, IndexedDB) under its origin, and the origin of a
// server's page holds its port: a server started on a new port each time would start each
// page empty. So the port the started server last listened on is kept, and the next server
// is asked for it again.

// Where it is kept: beside the log on Linux; nothing on macOS and without a home folder.
std::optional<std::filesystem::path> kept_port_path(daemon::Os os, const daemon::Env& env);

// "PORT\n", 1 to 65535 in plain decimal; nothing for anything else.
std::optional<std::uint16_t> parse_kept_port(std::string_view text);
std::string format_kept_port(std::uint16_t port);

// The port to ask a new server for: the kept one while nothing listens there (or nobody can
// tell), otherwise 0, a free port of the server's choosing.
std::uint16_t port_to_ask(std::optional<std::uint16_t> kept,
                          std::optional<daemon::Listener> listening_there);

// Reading and writing the file; failures are silent (the next server then picks its port).
std::optional<std::uint16_t> load_kept_port(const std::filesystem::path& path);
void save_kept_port(const std::filesystem::path& path, std::uint16_t port);

}  // namespace mirvane
