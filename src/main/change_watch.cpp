#include "change_watch.hpp"

#include <poll.h>
#include <sys/inotify.h>

#include <cerrno>
#include <vector>

namespace mirvane {
namespace {

constexpr std::uint32_t folder_events = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE;

}  // namespace

ChangeWatch::ChangeWatch(const std::filesystem::path& state_file, daemon::Fd server_exit)
    : folder_(state_file.parent_path()), server_exit_(std::move(server_exit)) {
  if (!folder_.empty()) changes_ = daemon::Fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  watch_folder();
}

void ChangeWatch::watch_folder() {
  if (!changes_ || watching_folder_) return;
  if (inotify_add_watch(changes_.get(), folder_.c_str(), folder_events) >= 0) {
    watching_folder_ = true;
    for (const int ancestor : ancestor_watches_) inotify_rm_watch(changes_.get(), ancestor);
    ancestor_watches_.clear();
    return;
  }
  // Not there yet (a first run, a fresh home without ~/.config): be told when the next folder
  // on the way is made, by the nearest one that exists.
  for (auto folder = folder_.parent_path(); !folder.empty(); folder = folder.parent_path()) {
    const int watch = inotify_add_watch(changes_.get(), folder.c_str(), IN_CREATE | IN_MOVED_TO);
    if (watch >= 0) {
      ancestor_watches_.push_back(watch);
      return;
    }
    if (folder == folder.root_path()) return;
  }
}

void ChangeWatch::wait(std::chrono::milliseconds limit) {
  std::vector<pollfd> watched;
  if (changes_) watched.push_back({changes_.get(), POLLIN, 0});
  if (server_exit_) watched.push_back({server_exit_.get(), POLLIN, 0});
  int ready;
  do {
    ready = ::poll(watched.data(), watched.size(), static_cast<int>(limit.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return;
  if (server_exit_ && (watched.back().revents & POLLIN) != 0) {
    // Told once is enough: the wait's next pass finds the ended server (or, when its record
    // was taken at exit, goes on polling rather than waking at once for ever).
    server_exit_.close();
  }
  if (changes_) {
    // Drain the events: what changed does not matter, only that something did.
    char events[4096];
    while (::read(changes_.get(), events, sizeof events) > 0) {
    }
    watch_folder();
  }
}

}  // namespace mirvane
