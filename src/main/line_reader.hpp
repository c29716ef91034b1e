#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "daemon/fd.hpp"

namespace mirvane {

// Buffered line reader over a pipe; owns the read end.
class LineReader {
 public:
  // A line longer than about `longest` comes in pieces, so a writer that never ends a line
  // cannot make the reader hold more than that.
  explicit LineReader(daemon::Fd fd, std::size_t longest = SIZE_MAX)
      : fd_(std::move(fd)), buffer_(8192), longest_(longest) {}

  // The next line with its line feed (or the rest of the output); nothing at the end of the
  // output, on a read error, when `limit` passes without a whole line, or when `interrupt`
  // (if open) becomes readable first. A line begun and not ended is kept for the next call.
  std::optional<std::string> read_line(std::optional<std::chrono::milliseconds> limit = {},
                                       const daemon::Fd& interrupt = daemon::Fd());

  // True once the output has ended or a read has failed.
  bool ended() const { return ended_; }

  // What has been read of a line not ended yet; the reader forgets it.
  std::string take_rest();

 private:
  daemon::Fd fd_;
  std::vector<char> buffer_;
  std::size_t longest_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  std::string pending_;  // the start of the next line
  bool ended_ = false;
};

}  // namespace mirvane
