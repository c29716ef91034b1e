#include "server_process.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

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

}  // namespace

std::variant<Started, int> spawn(const daemon::Launcher& launcher) {
  // Through WSL only the output is read: its first line is the pid, which a message of
  // wsl.exe's own on standard error must not take the place of.
  const bool wsl = launcher.is_wsl();
  auto result = Child::spawn(daemon::start_command(launcher),
                             {.out = Stream::Pipe, .err = wsl ? Stream::Null : Stream::Pipe},
                             /*new_group=*/true);
  if (auto* error = std::get_if<int>(&result)) return *error;
  Started started{launcher, std::move(std::get<Child>(result)), std::nullopt,
                  std::make_shared<ServerOutput>()};
  LineReader output(started.child.take_stdout(), longest_output_line);
  if (wsl) {
    if (auto first = output.read_line(pid_line_limit)) started.wsl_pid = parse_pid_line(*first);
  }
  keep_output(std::move(output), started.output, started.child.exit_notifier());
  return started;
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
