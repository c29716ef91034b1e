/*
 * Starts child processes with posix_spawn and wraps each in a Child that owns its pid and the read
 * end of its output pipe until the exit status is collected. SpawnSetup gathers the file actions
 * and attributes, route maps each standard stream, and spawn builds argv and calls posix_spawnp.
 * Group queries read /proc, and signalling stops once a child is reaped. run_to_end spawns into a
 * new group, reads output under a deadline and byte cap, then reaps, killing the whole group on
 * overrun. exit_status_text and os_error_text turn numbers into log text.
 */
#include "child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "line_reader.hpp"

// Passed to posix_spawnp, so the child gets this process's environment.
extern char** environ;

namespace mirvane {
namespace {

// The posix_spawn helpers, freed on every path. Every setup call's result is kept: the first
// failure is the start's failure.
class SpawnSetup {
 public:
  // error_ keeps the first failing init, and the ready flags make the destructor destroy only what
  // was initialised; after a failed init every later step is skipped.
  SpawnSetup() {
    if ((error_ = posix_spawn_file_actions_init(&actions_)) != 0) return;
    actions_ready_ = true;
    if ((error_ = posix_spawnattr_init(&attributes_)) != 0) return;
    attributes_ready_ = true;
  }
  ~SpawnSetup() {
    if (actions_ready_) posix_spawn_file_actions_destroy(&actions_);
    if (attributes_ready_) posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Runs one setup call unless an earlier one failed.
  template <class Call>
  void step(Call call) {
    // Once error_ is nonzero it sticks, so spawn reports the errno of the first failing call, not
    // the last.
    if (error_ == 0) error_ = call(&actions_, &attributes_);
  }
  int error() const { return error_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
  bool actions_ready_ = false;
  bool attributes_ready_ = false;
  int error_ = 0;
};

// Null opens /dev/null read-only for descriptor 0 and write-only for 1 and 2; Pipe duplicates the
// one shared write end; Inherit adds no action.
void route(SpawnSetup& setup, int fd, Stream stream, int pipe_write_end) {
  switch (stream) {
    case Stream::Null:
      setup.step([&](auto* actions, auto*) {
        return posix_spawn_file_actions_addopen(actions, fd, "/dev/null",
                                                fd == 0 ? O_RDONLY : O_WRONLY, 0);
      });
      break;
    case Stream::Pipe:
      setup.step([&](auto* actions, auto*) {
        return posix_spawn_file_actions_adddup2(actions, pipe_write_end, fd);
      });
      break;
    case Stream::Inherit:
      break;
  }
}

// The processes of a group that have not ended. Linux: the group id is the fifth field of
// /proc/PID/stat (macOS would ask proc_listpids).
std::vector<pid_t> live_group_members(pid_t group) {
  std::vector<pid_t> members;
  std::error_code error;
  // Processes end while this looks: every step may fail, and none of them throws.
  for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    // Skips entries that are not process ids, such as "self".
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const daemon::Fd file(::open((entry->path() / "stat").c_str(), O_RDONLY | O_CLOEXEC));
    const std::string stat = daemon::read_up_to(file, 4096).value_or("");
    // The command name in parentheses may itself hold spaces or ')', so fields are read after the
    // last one: "42 (a b) S 1 42 ..." gives state S, parent 1, group 42.
    const std::size_t paren = stat.rfind(')');
    if (paren == std::string::npos) continue;
    std::istringstream fields(stat.substr(paren + 1));
    std::string state;
    pid_t parent = 0, member_group = 0;
    // Zombies ("Z") have ended even though their entry is still listed.
    if (fields >> state >> parent >> member_group && member_group == group && state != "Z")
      members.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return members;
}

}  // namespace

bool process_group_alive(pid_t group) {
  return !live_group_members(group).empty();
}

std::variant<Child, int> Child::spawn(const daemon::Command& command, Streams streams,
                                      bool new_group, const daemon::Fd* fd3) {
  // Only output is ever piped: there is no write end to hand the child as its input.
  if (streams.in == Stream::Pipe) return EINVAL;
  // Output and error piped both go to this one pipe.
  daemon::Fd read_end, write_end;
  if (streams.out == Stream::Pipe || streams.err == Stream::Pipe) {
    int ends[2];
    // O_CLOEXEC keeps both ends out of other children; dup2 onto 1 or 2 clears that flag on the
    // copy, so only the child's copy survives exec.
    if (pipe2(ends, O_CLOEXEC) != 0) return errno;
    read_end = daemon::Fd(ends[0]);
    write_end = daemon::Fd(ends[1]);
  }

  SpawnSetup setup;
  // Input is never piped, so it gets no write end.
  route(setup, 0, streams.in, -1);
  route(setup, 1, streams.out, write_end.get());
  route(setup, 2, streams.err, write_end.get());
  if (fd3 != nullptr)
    setup.step([&](auto* actions, auto*) {
      return posix_spawn_file_actions_adddup2(actions, fd3->get(), 3);
    });
  // Nothing else of this process's: libraries open descriptors without close-on-exec (WebKit's
  // allocator keeps /dev/urandom open), and one inherited from whoever started this program
  // is no business of the child's either.
  setup.step([&](auto* actions, auto*) {
    // With fd3 the closing starts at 4, so the descriptor just placed at 3 stays open.
    return posix_spawn_file_actions_addclosefrom_np(actions, fd3 != nullptr ? 4 : 3);
  });

  // A program started from a background job inherits SIGINT as ignored; the server must
  // still stop on it, so the child starts with default handlers and nothing blocked.
  sigset_t defaults;
  sigemptyset(&defaults);
  // These signals start at their default action, and the empty mask unblocks every signal.
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaddset(&defaults, s);
  sigset_t empty;
  sigemptyset(&empty);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (new_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group id 0 makes the child's pid its group id, which signal_group's kill(-pid) and
    // group_has_others rely on.
    setup.step([](auto*, auto* attributes) { return posix_spawnattr_setpgroup(attributes, 0); });
  }
  setup.step([&](auto*, auto* attributes) { return posix_spawnattr_setflags(attributes, flags); });
  setup.step([&](auto*, auto* attributes) {
    return posix_spawnattr_setsigdefault(attributes, &defaults);
  });
  setup.step(
      [&](auto*, auto* attributes) { return posix_spawnattr_setsigmask(attributes, &empty); });
  // Nothing is spawned if any step failed; SpawnSetup's destructor still frees what was
  // initialised.
  if (setup.error() != 0) return setup.error();

  const std::string program = command.program.native();
  std::vector<char*> argv;
  // argv[0] is the program as given; posix_spawnp searches PATH when it has no slash. The casts
  // only meet the char* const[] signature.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int error = posix_spawnp(&pid, program.c_str(), setup.actions(), setup.attributes(),
                                 argv.data(), environ);
  if (error != 0) return error;
  // write_end closes as spawn returns, so the parent holds no write end and a reader sees end of
  // file once the child and its descendants close theirs.
  return Child(pid, std::move(read_end));
}

// The moved-from object is left with pid -1, so its destructor neither waits nor signals.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stdout_(std::move(other.stdout_)),
      status_(std::exchange(other.status_, std::nullopt)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The child held so far is released first: its pipe closes and an ended one is collected.
    release();
    pid_ = std::exchange(other.pid_, -1);
    stdout_ = std::move(other.stdout_);
    status_ = std::exchange(other.status_, std::nullopt);
  }
  return *this;
}

Child::~Child() {
  release();
}

// Closes the pipe and collects the exit status if the child has already ended; a child that
// still runs is left alone (releasing never signals).
void Child::release() {
  stdout_.close();
  if (pid_ > 0) reap(Wait::IfEnded);
  pid_ = -1;
}

std::optional<int> Child::reap(Wait how) {
  // A cached status is returned as is; waiting again on a reaped pid could only fail.
  if (status_ || pid_ <= 0) return status_;
  int status = 0;
  pid_t got;
  do {
    got = waitpid(pid_, &status, how == Wait::IfEnded ? WNOHANG : 0);
  } while (got < 0 && errno == EINTR);
  // With WNOHANG a running child gives 0, and a failed wait gives -1; both leave status_ empty.
  if (got == pid_) status_ = status;
  return status_;
}

bool Child::has_ended() const {
  if (status_) return true;
  if (pid_ <= 0) return false;
  siginfo_t info{};
  int result;
  do {
    // WNOWAIT leaves the child unreaped. Under WNOHANG si_pid stays 0 when nothing has ended,
    // hence the comparison.
    result = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (result < 0 && errno == EINTR);
  return result == 0 && info.si_pid == pid_;
}

daemon::Fd Child::exit_notifier() const {
  if (pid_ <= 0 || status_) return daemon::Fd();
  // The syscall gives -1 where pidfd_open is missing or fails.
  return daemon::Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
}

bool Child::group_has_others() const {
  if (pid_ <= 0) return false;
  // Assumes the child leads its group, so the group id equals its pid.
  const auto members = live_group_members(pid_);
  return std::any_of(members.begin(), members.end(), [&](pid_t member) { return member != pid_; });
}

void Child::signal_group(int signal_number) {
  // A negative pid signals the whole group; after reaping the pid may belong to another process,
  // so nothing is sent.
  if (pid_ > 0 && !status_) ::kill(-pid_, signal_number);
}

void Child::signal(int signal_number) {
  if (pid_ > 0 && !status_) ::kill(pid_, signal_number);
}

namespace {

// A linear search of the table; numbers not in it, such as real-time signals, give nullptr and are
// shown by number only.
const char* signal_name(int number) {
  struct Name {
    int number;
    const char* name;
  };
  static const Name names[] = {
    {SIGHUP, "SIGHUP"},
    {SIGINT, "SIGINT"},
    {SIGQUIT, "SIGQUIT"},
    {SIGILL, "SIGILL"},
    {SIGTRAP, "SIGTRAP"},
    {SIGABRT, "SIGABRT"},
    {SIGBUS, "SIGBUS"},
    {SIGFPE, "SIGFPE"},
    {SIGKILL, "SIGKILL"},
    {SIGUSR1, "SIGUSR1"},
    {SIGSEGV, "SIGSEGV"},
    {SIGUSR2, "SIGUSR2"},
    {SIGPIPE, "SIGPIPE"},
    {SIGALRM, "SIGALRM"},
    {SIGTERM, "SIGTERM"},
    {SIGCHLD, "SIGCHLD"},
    {SIGCONT, "SIGCONT"},
    {SIGSTOP, "SIGSTOP"},
    {SIGTSTP, "SIGTSTP"},
    {SIGTTIN, "SIGTTIN"},
    {SIGTTOU, "SIGTTOU"},
    {SIGURG, "SIGURG"},
    {SIGXCPU, "SIGXCPU"},
    {SIGXFSZ, "SIGXFSZ"},
    {SIGVTALRM, "SIGVTALRM"},
    {SIGPROF, "SIGPROF"},
    {SIGWINCH, "SIGWINCH"},
    {SIGIO, "SIGIO"},
    {SIGSYS, "SIGSYS"},
#if defined(SIGSTKFLT)
    {SIGSTKFLT, "SIGSTKFLT"},
#endif
#if defined(SIGPWR)
    {SIGPWR, "SIGPWR"},
#endif
  };
  for (const Name& entry : names)
    if (entry.number == number) return entry.name;
  return nullptr;
}

}  // namespace

std::string exit_status_text(int wait_status) {
  if (WIFEXITED(wait_status)) return "exit status: " + std::to_string(WEXITSTATUS(wait_status));
  const int number = WTERMSIG(wait_status);
  std::string text = "signal: " + std::to_string(number);
  if (const char* name = signal_name(number)) text += std::string(" (") + name + ")";
  // A SIGKILL death yields "signal: 9 (SIGKILL)", and a core dump adds its note after the name.
  if (WCOREDUMP(wait_status)) text += " (core dumped)";
  return text;
}

std::string os_error_text(int error_number) {
  char buffer[256];
  // The GNU variant returns a pointer that may point into buffer or to a static string, so the
  // result is used rather than buffer.
  const char* description = strerror_r(error_number, buffer, sizeof buffer);
  return std::string(description) + " (os error " + std::to_string(error_number) + ")";
}

std::variant<Finished, int> run_to_end(const daemon::Command& command, Streams streams,
                                       std::optional<std::chrono::milliseconds> limit,
                                       std::size_t max_output) {
  using Clock = std::chrono::steady_clock;
  // A group of its own lets an overrun kill the command's descendants too.
  auto started = Child::spawn(command, streams, /*new_group=*/true);
  if (auto* error = std::get_if<int>(&started)) return *error;
  Child& child = std::get<Child>(started);
  const auto deadline = limit ? Clock::now() + *limit : Clock::time_point::max();
  int overrun = 0;
  std::string output;
  if (daemon::Fd out = child.take_stdout()) {
    // Pieces end at about the cap, so output without line feeds cannot outgrow it.
    LineReader reader(std::move(out), max_output == SIZE_MAX ? SIZE_MAX : max_output + 1);
    while (!overrun) {
      std::optional<std::chrono::milliseconds> left;
      // Recomputed before each read; rounding up keeps a few microseconds left from becoming a
      // zero wait.
      if (limit) left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      const auto piece = reader.read_line(left);
      if (!piece) {
        // No piece means end of output or timeout; only a passed deadline counts as an overrun.
        if (limit && Clock::now() >= deadline) overrun = ETIMEDOUT;
        break;
      }
      output += *piece;
      if (output.size() > max_output) overrun = EFBIG;
    }
  }
  std::optional<int> status;
  while (!overrun) {
    // With a limit the child is polled every 10 ms so the deadline can be checked; without one the
    // wait blocks.
    status = child.reap(limit ? Child::Wait::IfEnded : Child::Wait::UntilEnded);
    if (status || !limit) break;
    if (Clock::now() >= deadline) {
      overrun = ETIMEDOUT;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (overrun) {
    // SIGKILL cannot be caught, so the blocking reap that follows returns and leaves no zombie.
    child.signal_group(SIGKILL);
    child.reap(Child::Wait::UntilEnded);
    return overrun;
  }
  // Status is empty only when the wait failed; -1 then stands in the result.
  return Finished{status.value_or(-1), std::move(output)};
}

}  // namespace mirvane
