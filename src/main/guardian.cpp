#include "guardian.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <charconv>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "child.hpp"
#include "daemon/fd.hpp"
#include "log.hpp"
#include "server_process.hpp"

namespace mirvane::guardian {
namespace {

using Clock = std::chrono::steady_clock;

// This process's end of the link; -1 without a guardian. Written only by `start`, before any
// thread exists.
int link_fd = -1;

void tell(char what, pid_t group) {
  if (link_fd < 0 || group <= 0) return;
  const std::string line = what + std::to_string(group) + "\n";
  // One short send is atomic; a dead guardian must not raise SIGPIPE here.
  [[maybe_unused]] const ssize_t sent = ::send(link_fd, line.data(), line.size(), MSG_NOSIGNAL);
}

// The groups still to stop once the link ends.
std::set<pid_t> read_until_the_app_ends(const daemon::Fd& link) {
  std::set<pid_t> groups;
  bool told_of_malformed = false;
  std::string pending;
  char buffer[256];
  for (;;) {
    const ssize_t got = ::read(link.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return groups;
    pending.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      // Anything malformed is said once and ignored, never a reason to end.
      const auto message = parse_message(line);
      if (!message) {
        if (!std::exchange(told_of_malformed, true))
          log("the guardian read a malformed message: ignored");
        continue;
      }
      const auto [what, group] = *message;
      if (what == '+') groups.insert(group);
      if (what == '-') groups.erase(group);
    }
  }
}

bool any_alive(const std::set<pid_t>& groups) {
  for (const pid_t group : groups)
    if (process_group_alive(group)) return true;
  return false;
}

[[noreturn]] void guard(daemon::Fd link) {
  // Signals meant for the app (Ctrl-C in its terminal, a closed terminal) must not end the
  // guardian before the app has had its chance to stop its server.
  // A session of its own: a signal to the app's whole process group does not end it either.
  for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) ::signal(number, SIG_IGN);
  ::setsid();
  prctl(PR_SET_NAME, "mirvane-guard");

  const std::set<pid_t> groups = read_until_the_app_ends(link);
  if (!any_alive(groups)) _exit(0);
  log("Mirvane ended without stopping the tarnix serve it started: stopping it");
  for (const pid_t group : groups) ::kill(-group, SIGINT);
  const auto deadline = Clock::now() + stop_grace;
  while (Clock::now() < deadline && any_alive(groups))
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (any_alive(groups)) {
    for (const pid_t group : groups) ::kill(-group, SIGKILL);
    log("killed the tarnix serve this app started after " + seconds_text(stop_grace));
  } else {
    log("stopped the tarnix serve this app started");
  }
  _exit(0);
}

}  // namespace

std::optional<std::pair<char, pid_t>> parse_message(std::string_view line) {
  if (line.size() < 2 || (line[0] != '+' && line[0] != '-')) return std::nullopt;
  pid_t group = 0;
  const auto [parsed_to, error] =
      std::from_chars(line.data() + 1, line.data() + line.size(), group);
  if (error != std::errc() || parsed_to != line.data() + line.size() || group <= 0)
    return std::nullopt;
  return std::pair{line[0], group};
}

bool start() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
  daemon::Fd app_end(ends[0]), guardian_end(ends[1]);
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // Hold nothing of the app's but the link: a reader waiting for the app's output, or the
    // app's own end of the link, must not be kept open by the guardian.
    app_end.close();
    if (::dup2(guardian_end.get(), 3) != 3) _exit(1);
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    ::close_range(4, ~0U, 0);
    guard(daemon::Fd(3));
  }
  link_fd = app_end.get();
  static daemon::Fd keep_open = std::move(app_end);  // for the life of the process
  return true;
}

void watch(pid_t group) {
  tell('+', group);
}

void forget(pid_t group) {
  tell('-', group);
}

}  // namespace mirvane::guardian
