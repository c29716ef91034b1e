#include "change_watch.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace mirvane {
namespace {

// Written in place, renamed into place, or taken away.
constexpr std::uint32_t folder_events =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM;

}  // namespace

ChangeWatch::ChangeWatch(const std::filesystem::path& state_file, daemon::Fd server_exit,
                         Clock::duration look_pause)
    : folder_(state_file.parent_path()),
      name_(state_file.filename().string()),
      server_exit_(std::move(server_exit)),
      look_pause_(look_pause) {
  if (!folder_.empty()) changes_ = daemon::Fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  watch_folder();
}

void ChangeWatch::watch_folder() {
  if (!changes_ || folder_watch_ >= 0) return;
  folder_watch_ = inotify_add_watch(changes_.get(), folder_.c_str(), folder_events);
  if (folder_watch_ >= 0) {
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

bool ChangeWatch::read_changes() {
  bool concerned = false;
  alignas(inotify_event) char events[4096];
  // Bounded: files churned without pause must not keep the reader here.
  for (int reads = 0; reads < 64; ++reads) {
    const ssize_t got = ::read(changes_.get(), events, sizeof events);
    if (got <= 0) break;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
      inotify_event event;
      std::memcpy(&event, events + at, sizeof event);
      const char* name = events + at + sizeof event;
      const bool named = event.len > 0 && name_ == std::string_view(name, strnlen(name, event.len));
      // Another file of the folder's is no news; a folder made on the way, or events lost, may be.
      if (event.wd != folder_watch_ || named || (event.mask & IN_Q_OVERFLOW) != 0)
        concerned = true;
      at += static_cast<ssize_t>(sizeof event + event.len);
    }
  }
  watch_folder();
  return concerned;
}

bool ChangeWatch::wait(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline) return false;
    // Changes are looked at once per pause at most; until then only the server's end wakes.
    const auto next_look = last_look_ + look_pause_;
    const bool look = changes_ && now >= next_look;
    const auto until = changes_ && !look ? std::min(deadline, next_look) : deadline;
    std::vector<pollfd> watched;
    if (server_exit_) watched.push_back({server_exit_.get(), POLLIN, 0});
    if (look) watched.push_back({changes_.get(), POLLIN, 0});
    const auto timeout = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    const int ready = ::poll(watched.data(), watched.size(), static_cast<int>(timeout));
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    if (server_exit_ && (watched.front().revents & POLLIN) != 0) {
      // Told once is enough: the wait's next pass finds the ended server (or, when its record
      // was taken at exit, goes on polling rather than waking at once for ever).
      server_exit_.close();
      return true;
    }
    if (look && watched.back().revents != 0) {
      last_look_ = Clock::now();
      if (read_changes()) return true;
    }
  }
}

}  // namespace mirvane
