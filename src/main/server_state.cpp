#include "server_state.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <variant>

#include "child.hpp"
#include "daemon/commands.hpp"
#include "daemon/fd.hpp"
#include "daemon/health.hpp"
#include "server_process.hpp"

namespace mirvane {
namespace {

StateFound ignored(const std::string& why) {
  return {std::nullopt, "ignoring the state file: " + why};
}

StateFound too_large() {
  return ignored("larger than " + std::to_string(max_state_size / 1024) + " KiB");
}

// The file's text, or what was found instead. Opening a FIFO would block and a device may
// never end, so only a regular file is opened, and it is checked again once open.
std::variant<std::string, StateFound> read_native(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return StateFound{};
  if (!S_ISREG(info.st_mode)) return ignored("not a regular file");
  const daemon::Fd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file || ::fstat(file.get(), &info) != 0) return StateFound{};
  if (!S_ISREG(info.st_mode)) return ignored("not a regular file");
  // Whoever may write the file decides where the token is sent.
  if (info.st_uid != ::geteuid()) return ignored("owned by another user");
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return ignored("writable by others");
  // One byte more than the cap tells a file that is too large.
  auto text = daemon::read_up_to(file, max_state_size + 1);
  if (!text) return StateFound{};
  if (text->size() > max_state_size) return too_large();
  return std::move(*text);
}

std::variant<std::string, StateFound> read_through_wsl(const std::filesystem::path& wsl) {
  // A missing file only prints nothing; the exit status does not matter.
  const auto read = run_to_end(daemon::wsl_shell_command(wsl, daemon::wsl_read_state_script),
                               {.out = Stream::Pipe}, wsl_command_limit, max_state_size);
  if (const auto* finished = std::get_if<Finished>(&read)) return finished->output;
  switch (std::get<int>(read)) {
    case ETIMEDOUT:
      return StateFound{std::nullopt, "reading the state file inside WSL took over " +
                                          seconds_text(wsl_command_limit) + ": stopped wsl.exe"};
    case EFBIG:
      return too_large();
    default:
      return StateFound{};
  }
}

// A socket table; room for a few hundred thousand sockets.
std::string read_table(const char* path) {
  constexpr std::size_t largest_table = 64 << 20;
  const daemon::Fd file(::open(path, O_RDONLY | O_CLOEXEC));
  return daemon::read_up_to(file, largest_table).value_or("");
}

}  // namespace

bool exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::optional<std::string> why_not_a_file(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return os_error_text(errno);
  if (S_ISDIR(info.st_mode)) return "a folder, not a file";
  if (!S_ISREG(info.st_mode)) return "not a regular file";
  return std::nullopt;
}

StateFound read_state(const std::optional<daemon::Launcher>& launcher, const daemon::Env& env) {
  std::variant<std::string, StateFound> read;
  if (launcher && launcher->is_wsl()) {
    read = read_through_wsl(launcher->path);
  } else {
    const auto path = daemon::state_path(env);
    if (!path) return {};
    read = read_native(*path);
  }
  if (auto* found = std::get_if<StateFound>(&read)) return std::move(*found);
  return {daemon::parse_state(std::get<std::string>(read)), ""};
}

std::optional<daemon::Listener> port_listener(std::uint16_t port) {
#if defined(__linux__)
  const std::string tables = read_table("/proc/net/tcp") + read_table("/proc/net/tcp6");
  if (tables.empty()) return std::nullopt;
  return daemon::loopback_listener(tables, port, ::geteuid());
#else
  (void)port;
  return daemon::Listener::Ours;
#endif
}

namespace {

// Probes the server; the token goes out only to a listener of this user's. Says why a
// listener was refused, if one was.
bool answers(const daemon::ServeState& server, std::string& refused) {
  const auto ours = [&] {
    const auto listener = port_listener(server.port);
    if (listener == daemon::Listener::Ours) return true;
    refused = listener == daemon::Listener::Others
                  ? "port " + std::to_string(server.port) + " belongs to another user"
                  : "cannot tell who listens on port " + std::to_string(server.port);
    return false;
  };
  return daemon::healthy(server.port, server.token, probe_limit, ours);
}

}  // namespace

StateFound answering_server(const std::optional<daemon::Launcher>& launcher,
                            const daemon::Env& env) {
  StateFound found = read_state(launcher, env);
  if (!found.state) return found;
  std::string refused;
  if (answers(*found.state, refused)) return found;
  return refused.empty() ? StateFound{} : ignored(refused);
}

bool still_answering(const daemon::ServeState& server) {
  std::string refused;
  return answers(server, refused);
}

}  // namespace mirvane
