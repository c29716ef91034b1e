#include "guardian.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "child.hpp"
#include "daemon/fd.hpp"
#include "log.hpp"
#include "server_process.hpp"

namespace mirvane::guardian {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Restarts closer together than this are counted; this many of them and the program goes on
// without a guardian rather than start one again and again.
constexpr auto quick_death = 10s;
constexpr int quick_deaths_allowed = 3;

// This process's side of the guardian. The link is a SOCK_SEQPACKET pair: a message arrives
// whole or not at all, so a send that cannot be made at once is dropped, never half made.
struct Link {
  std::mutex mutex;
  // This process's end; none without a guardian. Shared with the watcher that polls it, so
  // that a link replaced meanwhile stays open until its watcher has let go of it.
  std::shared_ptr<daemon::Fd> fd;
  pid_t pid = -1;             // the guardian
  std::set<pid_t> watched;    // told again to a guardian started again
  std::set<pid_t> cancelled;  // forgotten before they were watched
  bool unheard = false;       // a message was dropped since the last one that went through
  std::filesystem::path program;
  unsigned generation = 0;  // counts the calls of start(): a watcher of an older one ends
};

Link& link() {
  static Link* the_link = new Link;  // never destroyed: workers may tell it to the end
  return *the_link;
}

bool send_now(const daemon::Fd& fd, bool watching, pid_t group) {
  const std::string message = (watching ? "+" : "-") + std::to_string(group) + "\n";
  return ::send(fd.get(), message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0;
}

// With the link's lock held.
void send_locked(Link& state, bool watching, pid_t group) {
  if (!state.fd || !*state.fd) return;
  if (send_now(*state.fd, watching, group)) {
    // Heard again after messages were dropped: a watch among them must not stay unheard.
    if (std::exchange(state.unheard, false))
      for (const pid_t watched : state.watched) send_now(*state.fd, true, watched);
    return;
  }
  // A guardian that has ended is started again and told everything by its watcher.
  if (errno == EPIPE || errno == ECONNRESET) return;
  // A stopped guardian reads nothing: said once, until it reads again.
  if (!std::exchange(state.unheard, true))
    log("could not tell the guardian about tarnix serve (group " + std::to_string(group) +
        "): " + os_error_text(errno));
}

void tell(bool watching, pid_t group) {
  if (group <= 1) return;
  Link& state = link();
  std::lock_guard lock(state.mutex);
  if (watching) {
    if (state.cancelled.erase(group) != 0) return;
    state.watched.insert(group);
  } else if (state.watched.erase(group) == 0) {
    // Only a watch still on its way can come later: drop it then.
    if (state.cancelled.size() < 64) state.cancelled.insert(group);
    return;
  }
  send_locked(state, watching, group);
}

// The groups still to stop once the link ends. Messages it cannot read are logged (the first
// one: a flood of them must not grow the log) and ignored.
std::set<pid_t> read_until_the_app_ends(const daemon::Fd& link) {
  std::set<pid_t> groups;
  bool said = false;
  char buffer[64];
  for (;;) {
    const ssize_t got = ::recv(link.get(), buffer, sizeof buffer, MSG_TRUNC);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return groups;
    const auto message =
        static_cast<std::size_t>(got) <= sizeof buffer
            ? parse_message(std::string_view(buffer, static_cast<std::size_t>(got)))
            : std::nullopt;
    if (!message) {
      if (!said) log("the guardian ignored a message it could not read");
      said = true;
      continue;
    }
    if (message->watch) {
      groups.insert(message->group);
    } else {
      groups.erase(message->group);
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

// A guardian started again, once threads exist: the program run afresh in guardian mode,
// never a fork of this process. Its end of the link becomes its descriptor 3.
std::optional<Child> spawn_guardian(const std::filesystem::path& program, daemon::Fd& app_end) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    log("could not start the guardian again: " + os_error_text(errno));
    return std::nullopt;
  }
  daemon::Fd mine(ends[0]), theirs(ends[1]);
  auto started =
      Child::spawn({program, {std::string(mode_switch)}}, {}, /*new_group=*/false, &theirs);
  if (const int* error = std::get_if<int>(&started)) {
    log("could not start the guardian again: " + os_error_text(*error));
    return std::nullopt;
  }
  app_end = std::move(mine);
  return std::move(std::get<Child>(started));
}

// Waits for the guardian to end (it never writes, so only its end wakes this), then starts
// it again and tells it every group still watched. Ends with its link: when the program goes
// on without a guardian, or start() made a new one (its old guardian reads the end of the
// link then, and ends too).
void watch_the_guardian(unsigned generation, std::shared_ptr<daemon::Fd> fd, pid_t forked) {
  Link& state = link();
  std::optional<Child> started_again;  // the guardian, once started again (else `forked`)
  std::deque<Clock::time_point> restarts;
  for (;;) {
    pollfd waiting{fd->get(), POLLIN, 0};
    if (::poll(&waiting, 1, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Collect the guardian that ended (a forked one is a child of this process too).
    if (started_again) {
      started_again->reap(Child::Wait::UntilEnded);
    } else {
      while (::waitpid(forked, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    std::filesystem::path program;
    {
      std::lock_guard lock(state.mutex);
      if (state.generation != generation) return;
      program = state.program;
    }
    restarts.push_back(Clock::now());
    while (restarts.front() < Clock::now() - quick_death) restarts.pop_front();
    if (static_cast<int>(restarts.size()) > quick_deaths_allowed) {
      log("the guardian keeps ending: going on without it");
      std::lock_guard lock(state.mutex);
      if (state.generation == generation) state.fd.reset();
      return;
    }
    log("the guardian ended: starting it again");
    auto app_end = std::make_shared<daemon::Fd>();
    started_again = spawn_guardian(program, *app_end);
    std::lock_guard lock(state.mutex);
    // Replaced meanwhile: the guardian just started reads the end of its link when this
    // returns, and ends.
    if (state.generation != generation || !started_again) {
      if (state.generation == generation) state.fd.reset();
      return;
    }
    fd = app_end;
    state.fd = std::move(app_end);
    state.pid = started_again->pid();
    for (const pid_t group : state.watched) send_locked(state, true, group);
  }
}

}  // namespace

std::optional<Message> parse_message(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  if (text.size() < 2 || (text[0] != '+' && text[0] != '-')) return std::nullopt;
  long long group = 0;
  const char* first = text.data() + 1;
  const char* last = text.data() + text.size();
  const auto [end, error] = std::from_chars(first, last, group);
  // Digits only, and a group a signal can single out: 0 and 1 are never a server's.
  if (error != std::errc() || end != last || *first == '+' || *first == '-' || group <= 1 ||
      group > std::numeric_limits<pid_t>::max())
    return std::nullopt;
  return Message{text[0] == '+', static_cast<pid_t>(group)};
}

bool start(std::filesystem::path program) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    log("could not start the guardian: " + os_error_text(errno));
    return false;
  }
  daemon::Fd app_end(ends[0]), guardian_end(ends[1]);
  const pid_t pid = ::fork();
  if (pid < 0) {
    log("could not start the guardian: " + os_error_text(errno));
    return false;
  }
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
  Link& state = link();
  auto fd = std::make_shared<daemon::Fd>(std::move(app_end));
  unsigned generation;
  {
    std::lock_guard lock(state.mutex);
    // Started again (tests do): the guardian before reads the end of its link and ends, and
    // its watcher with it.
    if (state.fd && *state.fd) ::shutdown(state.fd->get(), SHUT_RDWR);
    generation = ++state.generation;
    state.fd = fd;
    state.pid = pid;
    state.program = std::move(program);
    state.unheard = false;
    for (const pid_t group : state.watched) send_locked(state, true, group);
  }
  try {
    std::thread(watch_the_guardian, generation, std::move(fd), pid).detach();
  } catch (const std::system_error&) {
    log("could not watch the guardian: a guardian that dies is not started again");
  }
  return true;
}

int run_as_guardian() {
  // Only a link made by the program that started this one is taken: a socket on descriptor 3
  // whose other end belongs to the parent.
  struct stat info {};
  ucred peer{};
  socklen_t size = sizeof peer;
  int type = 0;
  socklen_t type_size = sizeof type;
  if (::fstat(3, &info) != 0 || !S_ISSOCK(info.st_mode) ||
      ::getsockopt(3, SOL_SOCKET, SO_TYPE, &type, &type_size) != 0 || type != SOCK_SEQPACKET ||
      ::getsockopt(3, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.pid != ::getppid()) {
    log("the guardian was started without its link: ending");
    return 1;
  }
  ::close_range(4, ~0U, 0);
  guard(daemon::Fd(3));
}

void watch(pid_t group) {
  tell(true, group);
}

void forget(pid_t group) {
  tell(false, group);
}

std::optional<pid_t> process() {
  Link& state = link();
  std::lock_guard lock(state.mutex);
  if (!state.fd || !*state.fd) return std::nullopt;
  return state.pid;
}

}  // namespace mirvane::guardian
