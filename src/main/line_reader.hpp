#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "daemon/fd.hpp"

namespace mirvane {

// Buffered line reader over a pipe; owns the read end.
class LineReader {
 public:
  explicit LineReader(daemon::Fd fd) : fd_(std::move(fd)), buffer_(8192) {}

  // The next line with its line feed (or the rest of the output); nothing at the end of the
  // output, on a read error, or when `limit` passes without a whole line.
  std::optional<std::string> read_line(std::optional<std::chrono::milliseconds> limit = {});

 private:
  daemon::Fd fd_;
  std::vector<char> buffer_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

}  // namespace mirvane
