#include "line_reader.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

namespace mirvane {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto no_deadline = Clock::time_point::max();

// True when `fd` can be read; false once the deadline passes, when `interrupt` is readable,
// or when polling fails.
bool readable(const daemon::Fd& fd, Clock::time_point deadline, const daemon::Fd& interrupt) {
  for (;;) {
    int wait = -1;
    if (deadline != no_deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      wait = static_cast<int>(std::min<long long>(left.count(), INT_MAX));
    }
    pollfd waiting[2] = {{fd.get(), POLLIN, 0}, {interrupt.get(), POLLIN, 0}};
    const int ready = ::poll(waiting, interrupt ? 2 : 1, wait);
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;  // the clock, not poll, says whether the time is over
    return waiting[0].revents != 0;
  }
}

}  // namespace

std::optional<std::string> LineReader::read_line(std::optional<std::chrono::milliseconds> limit,
                                                 const daemon::Fd& interrupt) {
  const auto deadline = limit ? Clock::now() + *limit : no_deadline;
  for (;;) {
    for (std::size_t i = start_; i < end_; ++i) {
      if (buffer_[i] == '\n') {
        pending_.append(&buffer_[start_], i + 1 - start_);
        start_ = i + 1;
        return std::exchange(pending_, {});
      }
    }
    pending_.append(buffer_.data() + start_, end_ - start_);
    start_ = end_ = 0;
    if (pending_.size() >= longest_) return std::exchange(pending_, {});
    if (ended_) return pending_.empty() ? std::nullopt : std::optional(take_rest());
    // Nothing is dropped on a timeout: the line begun stays in `pending_`.
    if ((limit || interrupt) && !readable(fd_, deadline, interrupt)) return std::nullopt;
    const ssize_t got = ::read(fd_.get(), buffer_.data(), buffer_.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ended_ = true;
      continue;
    }
    end_ = static_cast<std::size_t>(got);
  }
}

std::string LineReader::take_rest() {
  return std::exchange(pending_, {});
}

}  // namespace mirvane
