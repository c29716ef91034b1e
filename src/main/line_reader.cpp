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
    if (line.size() >= longest_) return line;
    if (deadline && !daemon::ready_before(fd_, POLLIN, *deadline)) return std::nullopt;
    const ssize_t got = ::read(fd_.get(), buffer_.data(), buffer_.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return line.empty() ? std::nullopt : std::optional(line);
    end_ = static_cast<std::size_t>(got);
  }
}

}  // namespace mirvane
