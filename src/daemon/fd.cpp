#include "fd.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace mirvane::daemon {

bool ready_before(const Fd& fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd waiting{fd.get(), events, 0};
    const int ready =
        ::poll(&waiting, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
    if (ready > 0) return true;
    if (ready == 0) continue;  // timed out: the clock, not poll, says whether it is over
    if (errno != EINTR) return false;
  }
}

}  // namespace mirvane::daemon
