#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "daemon/env.hpp"
#include "daemon/launcher.hpp"
#include "daemon/listeners.hpp"
#include "daemon/state.hpp"

namespace mirvane {

// How long one health probe may take.
inline constexpr std::chrono::milliseconds probe_limit{800};

// A state file holds a few hundred bytes; a bigger one is not read.
inline constexpr std::size_t max_state_size = 64 * 1024;

// A regular file after following links; execute permission is not looked at.
bool exists(const std::filesystem::path& path);

// Why `path` does not pass `exists`; nothing when it does.
std::optional<std::string> why_not_a_file(const std::filesystem::path& path);

// What a look at the state file found: a server's state, or in `ignored` one log line saying
// why a file there was not used. Both are empty when there is simply no usable state
// (missing, half written, malformed): that is the normal case while a server starts.
struct StateFound {
  std::optional<daemon::ServeState> state;
  std::string ignored;
};

// The server's state, read natively or through wsl.exe (which may take `wsl_command_limit`).
// Natively only a regular file is read (a link to one is fine), never a FIFO or a device,
// and only when it is this user's, nobody else may write it and it fits `max_state_size`.
StateFound read_state(const std::optional<daemon::Launcher>& launcher, const daemon::Env& env);

// Who listens on 127.0.0.1:port, from /proc/net/tcp and tcp6; nothing when neither can be
// read. Always Ours where there are no such tables (not Linux).
std::optional<daemon::Listener> port_listener(std::uint16_t port);

// The state of a server that is running, listens as this user and answers its health probe.
// The token goes out only once the listener is known to be this user's.
StateFound answering_server(const std::optional<daemon::Launcher>& launcher,
                            const daemon::Env& env);

// Whether a server found answering earlier still does, on the same terms.
bool still_answering(const daemon::ServeState& server);

}  // namespace mirvane
