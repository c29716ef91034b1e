/*
 * Helpers on an owned descriptor: ready_before waits with poll until an absolute deadline, and
 * read_up_to reads until end of data or a byte cap.
 */
#include "fd.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace mirvane::daemon {

bool ready_before(const Fd& fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // Rounding up keeps 0.3 ms left from becoming a zero timeout that would end the wait early.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd waiting{fd.get(), events, 0};
    const int ready =
        ::poll(&waiting, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
    // Error or hangup states also count as ready; the send or recv that follows reports them.
    if (ready > 0) return true;
    if (ready == 0) continue;  // timed out: the clock, not poll, says whether it is over
    if (errno != EINTR) return false;
  }
}

std::optional<std::string> read_up_to(const Fd& fd, std::size_t limit) {
  if (!fd) return std::nullopt;
  std::string text;
  char buffer[4096];
  while (text.size() < limit) {
    const ssize_t got = ::read(fd.get(), buffer, std::min(sizeof buffer, limit - text.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

}  // namespace mirvane::daemon
