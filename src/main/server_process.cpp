#include "server_process.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "daemon/commands.hpp"
#include "line_reader.hpp"
#include "log.hpp"

namespace mirvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto stop_pause = 100ms;
// The launch script prints the pid line at once; don't hang on a wsl.exe that never does.
constexpr auto pid_line_limit = 5s;

// The longest line kept whole from a server's output.
constexpr std::size_t longest_output_line = ServerOutput::max_bytes;

// Waits a pause, cut short when the child ends (where the system can tell): most servers end
// within a pause of the stop request, and the program's exit waits for this. The rest of its
// group can only be looked at.
void pause_while_running(const Child& child, const daemon::Fd& ended) {
  if (!ended || child.has_ended()) {
    std::this_thread::sleep_for(stop_pause);
    return;
  }
  pollfd waiting{ended.get(), POLLIN, 0};
  const int pause = static_cast<int>(stop_pause.count());
  while (::poll(&waiting, 1, pause) < 0 && errno == EINTR) {
  }
}

// Holds the server before it runs: a shell waits for one line on descriptor 3 (the gate), then
// becomes the server. Without that line (this program ended first) the server never runs.
constexpr const char* gate_script =
    "IFS= read -r go <&3 || exit 125; exec 3<&-; exec \"$0\" \"$@\"";

// What starting `program` would fail with, as far as can be told before it: the shell that
// holds it could only say so in an exit status.
int exec_error(const std::filesystem::path& program) {
  if (!program.has_parent_path()) return 0;  // looked up on the search path: the shell says
  if (::access(program.c_str(), X_OK) != 0) return errno;
  struct stat info {};
  if (::stat(program.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return EACCES;
  return 0;
}

}  // namespace

std::variant<Created, int> create_server(const daemon::Launcher& launcher, std::uint16_t port) {
  const daemon::Command command = daemon::start_command(launcher, port);
  if (const int error = exec_error(command.program)) return error;
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return errno;
  daemon::Fd gate(ends[0]), held(ends[1]);
  daemon::Command gated{"/bin/sh", {"-c", gate_script, command.program.string()}};
  gated.args.insert(gated.args.end(), command.args.begin(), command.args.end());
  // Through WSL only the output is read: its first line is the pid, which a message of
  // wsl.exe's own on standard error must not take the place of.
  const bool wsl = launcher.is_wsl();
  auto result = Child::spawn(gated, {.out = Stream::Pipe, .err = wsl ? Stream::Null : Stream::Pipe},
                             /*new_group=*/true, &held);
  if (auto* error = std::get_if<int>(&result)) return *error;
  Child& child = std::get<Child>(result);
  daemon::Fd ended = child.exit_notifier();
  LineReader output(child.take_stdout(), longest_output_line);
  auto into = std::make_shared<ServerOutput>();
  return Created{Started{launcher, std::move(child), std::nullopt, into},
                 Release{std::move(gate), std::move(output), std::move(ended), wsl, into}};
}

std::optional<std::uint32_t> let_run(Release release) {
  const char go = '\n';
  // A server stopped while held has closed its end: nothing to tell it then.
  [[maybe_unused]] const ssize_t sent = ::send(release.gate.get(), &go, 1, MSG_NOSIGNAL);
  release.gate.close();
  std::optional<std::uint32_t> wsl_pid;
  if (release.wsl) {
    if (auto first = release.output.read_line(pid_line_limit)) wsl_pid = parse_pid_line(*first);
  }
  keep_output(std::move(release.output), std::move(release.into), std::move(release.ended));
  return wsl_pid;
}

std::variant<Started, int> spawn(const daemon::Launcher& launcher, std::uint16_t port) {
  auto result = create_server(launcher, port);
  if (auto* error = std::get_if<int>(&result)) return *error;
  Created& created = std::get<Created>(result);
  created.started.wsl_pid = let_run(std::move(created.release));
  return std::move(created.started);
}

void stop(Started started) {
  Child& child = started.child;
  // The grace counts from the request: a wsl.exe that hangs over it uses it up.
  const auto deadline = Clock::now() + stop_grace;
  if (started.launcher.is_wsl() && started.wsl_pid) {
    const auto asked =
        run_to_end(daemon::wsl_stop_command(started.launcher.path, *started.wsl_pid),
                   {Stream::Inherit, Stream::Inherit, Stream::Inherit}, wsl_command_limit);
    if (const int* error = std::get_if<int>(&asked); error && *error == ETIMEDOUT)
      log("stopping tarnix serve inside WSL took over " + seconds_text(wsl_command_limit) +
          ": stopped wsl.exe");
  } else {
    child.signal_group(SIGINT);
  }
  // Done when the child has ended and nothing else of its group runs. Until then the child is
  // not collected, so its group can still be killed as a whole.
  const daemon::Fd ended = child.exit_notifier();
  for (;;) {
    if (Clock::now() >= deadline) {
      child.signal_group(SIGKILL);
      child.reap(Child::Wait::UntilEnded);
      log("killed the tarnix serve this app started after " + seconds_text(stop_grace));
      log_output(started.output.get());
      return;
    }
    if (child.has_ended() && !child.group_has_others()) {
      child.reap(Child::Wait::UntilEnded);
      log("stopped the tarnix serve this app started");
      return;
    }
    pause_while_running(child, ended);
  }
}

std::optional<std::uint32_t> parse_pid_line(std::string_view line) {
  constexpr std::string_view blanks = " \t\n\r\f\v";
  const std::size_t first = line.find_first_not_of(blanks);
  if (first == std::string_view::npos) return std::nullopt;
  line = line.substr(first, line.find_last_not_of(blanks) + 1 - first);
  if (line.starts_with('+')) line.remove_prefix(1);
  if (line.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : line) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

bool wsl_has_tarnix(const std::filesystem::path& wsl) {
  const auto probe =
      run_to_end(daemon::wsl_shell_command(wsl, daemon::wsl_probe_script), {}, wsl_command_limit);
  if (const int* error = std::get_if<int>(&probe); error && *error == ETIMEDOUT)
    log("looking for tarnix inside WSL took over " + seconds_text(wsl_command_limit) +
        ": stopped wsl.exe");
  const auto* finished = std::get_if<Finished>(&probe);
  return finished != nullptr && WIFEXITED(finished->wait_status) &&
         WEXITSTATUS(finished->wait_status) == 0;
}

std::string seconds_text(std::chrono::seconds limit) {
  return std::to_string(limit.count()) + " seconds";
}

}  // namespace mirvane
