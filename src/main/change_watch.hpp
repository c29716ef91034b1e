#pragma once

#include <chrono>
#include <filesystem>
#include <vector>

#include "daemon/fd.hpp"

namespace mirvane {

// Wakes a connection attempt that waits for its server as soon as something it waits for may
// have happened: the state file's folder changed (the server wrote its state), or the server
// ended. Without either notice (no inotify, no pidfd, a state read through WSL) every wait
// simply lasts its limit, so polling goes on as before.
class ChangeWatch {
 public:
  // `state_file` may be empty (nothing to watch); `server_exit` may be closed.
  ChangeWatch(const std::filesystem::path& state_file, daemon::Fd server_exit);

  // Returns when something changed or `limit` has passed.
  void wait(std::chrono::milliseconds limit);

 private:
  void watch_folder();  // the state file's folder, or its nearest ancestor until it exists

  std::filesystem::path folder_;
  daemon::Fd changes_;
  bool watching_folder_ = false;
  std::vector<int> ancestor_watches_;  // dropped once the folder itself is watched
  daemon::Fd server_exit_;
};

}  // namespace mirvane
