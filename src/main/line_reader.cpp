#include "line_reader.hpp"

#include <poll.h>

#include <cerrno>

namespace mirvane {

using Clock = std::chrono::steady_clock;

std::optional<std::string> LineReader::read_line(std::optional<std::chrono::milliseconds> limit) {
  const auto deadline = limit ? std::optional(Clock::now() + *limit) : std::nullopt;
  std::string line;
  for (;;) {
    for (std::size_t i = start_; i < end_; ++i) {
      if (buffer_[i] == '\n') {
        line.append(&buffer_[start_], i + 1 - start_);
        start_ = i + 1;
        return line;
      }
    }
    line.append(buffer_.data() + start_, end_ - start_);
    start_ = end_ = 0;
    if (deadline && !readable_before(*deadline)) return std::nullopt;
    const ssize_t got = ::read(fd_.get(), buffer_.data(), buffer_.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return line.empty() ? std::nullopt : std::optional(line);
    end_ = static_cast<std::size_t>(got);
  }
}

bool LineReader::readable_before(Clock::time_point deadline) const {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd waiting{fd_.get(), POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

}  // namespace mirvane
