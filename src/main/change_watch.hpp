#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "daemon/fd.hpp"

namespace mirvane {

// Changes in the state file's folder are looked at no more often than this: a burst of them
// (another program churning files there) is one wake-up, not one each.
inline constexpr std::chrono::milliseconds change_look_pause{25};

// Wakes a connection attempt that waits for its server as soon as something it waits for may
// have happened: the state file was written or removed, a folder on the way to it appeared, or
// the server ended. Without either notice (no inotify, no pidfd, a state read through WSL) every
// wait simply lasts its limit, so polling goes on as before.
class ChangeWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // `state_file` may be empty (nothing to watch); `server_exit` may be closed.
  ChangeWatch(const std::filesystem::path& state_file, daemon::Fd server_exit,
              Clock::duration look_pause = change_look_pause);

  // Returns when something changed (true) or `limit` has passed (false).
  bool wait(std::chrono::milliseconds limit);

 private:
  void watch_folder();  // the state file's folder, or its nearest ancestor until it exists
  bool read_changes();  // whether any of the changes read concern the state file

  std::filesystem::path folder_;
  std::string name_;  // the state file's, in `folder_`
  daemon::Fd changes_;
  int folder_watch_ = -1;
  std::vector<int> ancestor_watches_;  // dropped once the folder itself is watched
  daemon::Fd server_exit_;
  Clock::duration look_pause_;
  Clock::time_point last_look_{};
};

}  // namespace mirvane
