#include "connect.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "bridge.hpp"
#include "daemon/commands.hpp"
#include "daemon/discovery.hpp"
#include "daemon/utf8.hpp"
#include "log.hpp"

namespace mirvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto probe_limit = 800ms;
constexpr auto wait_limit = 30s;
constexpr auto poll_pause = 250ms;
constexpr auto stop_grace = 5s;
constexpr auto stop_pause = 100ms;
// The launch script prints the pid line at once; don't hang on a wsl.exe that never does.
constexpr auto pid_line_limit = 5s;

// Buffered line reader over a pipe; owns the read end.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd), buffer_(8192) {}
  LineReader(LineReader&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)),
        buffer_(std::move(other.buffer_)),
        start_(other.start_),
        end_(other.end_) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  LineReader& operator=(LineReader&&) = delete;
  ~LineReader() {
    if (fd_ >= 0) ::close(fd_);
  }

  // The next line with its line feed (or the rest of the output); nothing at the end of the
  // output, on a read error, or when `limit` passes without a whole line.
  std::optional<std::string> read_line(std::optional<std::chrono::milliseconds> limit = {}) {
    const auto deadline = limit ? std::optional(Clock::now() + *limit) : std::nullopt;
    std::string line;
    for (;;) {
      for (std::size_t i = start_; i < end_; ++i) {
        if (buffer_[i] == '\n') {
          line.append(&buffer_[start_], i + 1 - start_);
          start_ = i + 1;
          return line;
        }
      }
      line.append(buffer_.data() + start_, end_ - start_);
      start_ = end_ = 0;
      if (deadline && !readable_before(*deadline)) return std::nullopt;
      const ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return std::nullopt;
      if (got == 0) return line.empty() ? std::nullopt : std::optional(line);
      end_ = static_cast<std::size_t>(got);
    }
  }

 private:
  bool readable_before(Clock::time_point deadline) {
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd waiting{fd_, POLLIN, 0};
      const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
      if (ready > 0) return true;
      if (ready == 0 || errno != EINTR) return false;
    }
  }

  int fd_;
  std::vector<char> buffer_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

bool wsl_has_tarnix(const std::filesystem::path& wsl) {
  const auto probe = run_to_end(daemon::wsl_shell_command(wsl, daemon::wsl_probe_script), {});
  const auto* finished = std::get_if<Finished>(&probe);
  return finished != nullptr && WIFEXITED(finished->wait_status) &&
         WEXITSTATUS(finished->wait_status) == 0;
}

std::optional<daemon::ServeState> answering_server(const std::optional<daemon::Launcher>& launcher,
                                                   const daemon::Env& env) {
  auto state = read_state(launcher, env);
  if (state && daemon::healthy(state->port, state->token, probe_limit)) return state;
  return std::nullopt;
}

// Polls until the started server answers, ends, or the time runs out.
void wait_for_server(App& app, const daemon::Launcher& launcher, const daemon::Env& env) {
  const auto deadline = Clock::now() + wait_limit;
  for (;;) {
    if (Clock::now() >= deadline) {
      log("tarnix serve did not answer within 30 seconds");
      show_call(app, "failed", {"tarnix serve did not answer within 30 seconds."});
      return;
    }
    if (auto state = answering_server(launcher, env)) {
      navigate(app, state->url);
      return;
    }
    std::optional<Started> ended;
    std::optional<int> status;
    {
      auto slot = app.shell().started.lock();
      // An empty slot means the exit handler took the record: keep polling until we are ended.
      if (slot->server && (status = slot->server->child.try_wait())) ended.swap(slot->server);
    }
    if (ended) {
      ended.reset();  // closes its pipes; the child is already collected
      const std::string how = exit_status_text(*status);
      log("tarnix serve exited early: " + how);
      show_call(app, "failed",
                {"tarnix serve stopped as it started (" + how +
                 "). Run `tarnix doctor` in a terminal to see why."});
      return;
    }
    std::this_thread::sleep_for(poll_pause);
  }
}

void run_connection(App& app) {
  const auto os = daemon::built_os;
  const auto env = daemon::Env::from_process(os);
  auto launcher = daemon::find_tarnix(os, env, exists);
  if (launcher && launcher->kind == daemon::Launcher::Kind::Wsl &&
      !wsl_has_tarnix(launcher->path)) {
    log("wsl.exe found, but no tarnix inside WSL2");
    launcher.reset();
  }
  log("tarnix: " + daemon::to_text(launcher));

  if (auto state = answering_server(launcher, env)) {
    log("attaching to a running tarnix serve");
    navigate(app, state->url);
    return;
  }

  {
    auto slot = app.shell().started.lock();
    if (auto old = std::exchange(slot->server, std::nullopt)) stop(std::move(*old));
  }

  if (!launcher) {
    log("Mirvane is not installed: showing the install command");
    show_call(app, "install", {install_command});
    return;
  }

  show_call(app, "waking");
  // Start and record under one lock: the exit handler then either finds this server and
  // stops it, or has already run and no server is started at all.
  std::optional<int> start_error;
  {
    auto slot = app.shell().started.lock();
    if (slot->exiting) return;
    auto result = spawn(*launcher);
    if (auto* started = std::get_if<Started>(&result)) {
      slot->server = std::move(*started);
    } else {
      start_error = std::get<int>(result);
    }
  }
  if (start_error) {
    const std::string why = os_error_text(*start_error);
    log("could not start tarnix serve: " + why);
    show_call(app, "failed",
              {"Could not start tarnix serve with " + daemon::to_text(*launcher) + ": " + why});
    return;
  }
  log("started tarnix serve");
  wait_for_server(app, *launcher, env);
}

}  // namespace

bool exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::optional<daemon::ServeState> read_state(const std::optional<daemon::Launcher>& launcher,
                                             const daemon::Env& env) {
  std::string text;
  if (launcher && launcher->kind == daemon::Launcher::Kind::Wsl) {
    // A missing file only prints nothing; the exit status does not matter.
    const auto read =
        run_to_end(daemon::wsl_shell_command(launcher->path, daemon::wsl_read_state_script),
                   {.out = Stream::Pipe});
    const auto* finished = std::get_if<Finished>(&read);
    if (finished == nullptr) return std::nullopt;
    text = finished->output;
  } else {
    const auto path = daemon::state_path(env);
    if (!path) return std::nullopt;
    std::ifstream file(*path, std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream contents;
    contents << file.rdbuf();
    if (file.bad()) return std::nullopt;
    text = contents.str();
  }
  if (!daemon::valid_utf8(text)) return std::nullopt;
  return daemon::parse_state(text);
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

std::variant<Started, int> spawn(const daemon::Launcher& launcher) {
  const bool wsl = launcher.kind == daemon::Launcher::Kind::Wsl;
  auto result = Child::spawn(daemon::start_command(launcher),
                             {.out = wsl ? Stream::Pipe : Stream::Null}, /*new_group=*/true);
  if (auto* error = std::get_if<int>(&result)) return *error;
  Started started{launcher, std::move(std::get<Child>(result)), std::nullopt};
  if (!wsl) return started;

  LineReader output(started.child.take_stdout());
  if (auto first = output.read_line(pid_line_limit)) started.wsl_pid = parse_pid_line(*first);
  // Keep the pipe emptied for the rest of the server's life. Without a drain thread the
  // reader closes the pipe, and a server that writes again ends, which shows as an early exit.
  try {
    std::thread([drain = std::move(output)]() mutable {
      while (drain.read_line()) {
      }
    }).detach();
  } catch (const std::system_error&) {
  }
  return started;
}

void connect(const AppHandle& app) {
  Shell& shell = app->shell();
  if (shell.connecting.exchange(true, std::memory_order_acq_rel)) return;
  run_connection(*app);
  shell.connecting.store(false, std::memory_order_release);
}

void stop(Started started) {
  Child& child = started.child;
  if (started.launcher.kind == daemon::Launcher::Kind::Wsl && started.wsl_pid) {
    run_to_end(daemon::wsl_stop_command(started.launcher.path, *started.wsl_pid),
               {Stream::Inherit, Stream::Inherit, Stream::Inherit});
  } else {
    child.signal_group(SIGINT);
  }
  const auto deadline = Clock::now() + stop_grace;
  for (;;) {
    if (Clock::now() >= deadline) {
      child.signal(SIGKILL);
      child.wait();
      log("killed the tarnix serve this app started after 5 seconds");
      return;
    }
    if (child.try_wait()) {
      log("stopped the tarnix serve this app started");
      return;
    }
    std::this_thread::sleep_for(stop_pause);
  }
}

}  // namespace mirvane
