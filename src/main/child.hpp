#pragma once

#include <sys/types.h>

#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <variant>

#include "daemon/commands.hpp"
#include "daemon/fd.hpp"

namespace mirvane {

// Where a child's standard stream goes. Output and error piped both share the one pipe; input
// cannot be piped.
enum class Stream { Null, Pipe, Inherit };

struct Streams {
  Stream in = Stream::Null;
  Stream out = Stream::Null;
  Stream err = Stream::Null;
};

// A started child process. Owns its pid until the exit status is collected, and the read end
// of its standard output when that is piped. Never signals a process it has already reaped.
class Child {
 public:
  // The child, or the errno of a failed start (EINVAL for piped input). With `new_group` it
  // leads its own process group; `fd3`, when given, is its descriptor 3.
  static std::variant<Child, int> spawn(const daemon::Command& command, Streams streams,
                                        bool new_group, const daemon::Fd* fd3 = nullptr);

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }

  // Gives up the read end of the pipe of its output (closed when there is none).
  daemon::Fd take_stdout() { return std::move(stdout_); }

  enum class Wait { IfEnded, UntilEnded };
  // Collects the exit status: the wait status once the child has ended; nothing while it
  // runs (with IfEnded) or when the query fails. Asking again gives the same status.
  std::optional<int> reap(Wait how);

  // True once the child has ended, without collecting it: until it is reaped its pid, and so
  // its process group's id, cannot be reused, and the group can still be signalled safely.
  bool has_ended() const;
  // A descriptor that becomes readable when the child ends, without collecting it (Linux's
  // pidfd); closed where the system has none.
  daemon::Fd exit_notifier() const;

  // True while a process other than the child is in the child's process group.
  bool group_has_others() const;

  // Signals the child's process group (the child leads it) or the child alone.
  void signal_group(int signal_number);
  void signal(int signal_number);

 private:
  Child(pid_t pid, daemon::Fd stdout_pipe) : pid_(pid), stdout_(std::move(stdout_pipe)) {}
  void release();

  pid_t pid_ = -1;
  daemon::Fd stdout_;
  std::optional<int> status_;
};

// True while a process that has not ended is in the process group `group`.
bool process_group_alive(pid_t group);

// "exit status: 1", "signal: 9 (SIGKILL)", "... (core dumped)".
std::string exit_status_text(int wait_status);

// "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

// Runs a command with null streams (or its output captured) and waits for it, in a process
// group of its own. A command still running after `limit`, or writing more than `max_output`
// bytes, is killed with its group and collected; the result is then ETIMEDOUT or EFBIG.
struct Finished {
  int wait_status;
  std::string output;
};
std::variant<Finished, int> run_to_end(
    const daemon::Command& command, Streams streams,
    std::optional<std::chrono::milliseconds> limit = std::nullopt,
    std::size_t max_output = std::numeric_limits<std::size_t>::max());

}  // namespace mirvane
