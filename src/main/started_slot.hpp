#pragma once

#include <sys/types.h>
#include <mutex>
#include <optional>

#include "server_process.hpp"

namespace mirvane {

// The server this program started, if any, and the rules that keep it from being orphaned:
// once the app is exiting no server is started, so the exit handler never misses one; and
// the guardian is told of every server recorded here, before it runs, until it has been
// stopped or has ended. Every operation holds the slot's lock for its whole run, stops
// included (a worker that reaches for the slot while the exit handler stops the server waits
// for it); the guardian alone is told outside it.
class StartedSlot {
 public:
  struct StartResult {
    enum class Kind { Recorded, Failed, Exiting } kind;
    int error = 0;  // the errno, when Failed
  };
  // Starts a server with `launcher`, asked for `port`, and records it, unless the app is
  // exiting.
  StartResult start(const daemon::Launcher& launcher, std::uint16_t port = 0);

  // The recorded server once it has ended: its wait status and its last output; its record
  // is then dropped. Nothing while it runs or when the slot is empty.
  struct Ended {
    int wait_status;
    std::shared_ptr<ServerOutput> output;
    pid_t group;
  };
  std::optional<Ended> take_ended();

  // The same, for the server `pid` only: another server recorded since is left alone.
  std::optional<Ended> take_ended(pid_t pid);

  // The recorded server's last output, if a server is recorded.
  std::shared_ptr<ServerOutput> output();

  // The recorded server's pid and a descriptor that becomes readable when it ends.
  struct ExitNotice {
    pid_t pid;
    daemon::Fd notifier;  // closed where the system cannot notify
  };
  std::optional<ExitNotice> exit_notice();

  // Stops the server an earlier connection attempt started, if there is one.
  void stop_previous();

  // Marks the app as exiting and stops the recorded server; false when there was none.
  bool stop_at_exit();

  // The recorded server's pid, if a server is recorded.
  std::optional<pid_t> server_pid();

  // Records a server started elsewhere (tests).
  void record(Started started);

 private:
  std::optional<pid_t> stop_recorded();  // with the lock held; the group it stopped
  std::optional<Ended> locked_take_if_ended(std::optional<pid_t> pid);
  static std::optional<Ended> forgotten(std::optional<Ended> ended);  // tells the guardian

  std::mutex mutex_;
  std::optional<Started> server_;
  bool exiting_ = false;
};

}  // namespace mirvane
