#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "line_reader.hpp"

namespace mirvane {

// The last lines a started server wrote, kept to say why it failed: in the log, and its last
// line on the failure page. Bounded, however much the server writes.
class ServerOutput {
 public:
  static constexpr std::size_t max_lines = 20;
  static constexpr std::size_t max_bytes = 8192;

  void add(std::string_view line);  // without its line break
  void finish();                    // the output has ended

  // The kept lines, once the output has ended or `limit` has passed (the reader may still be
  // catching up with what an ended server wrote last).
  std::vector<std::string> lines(std::chrono::milliseconds limit = std::chrono::milliseconds(300));

 private:
  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;
  std::deque<std::string> lines_;
  std::size_t bytes_ = 0;
};

// How long the output is still read once the server has ended, when it has not ended too.
inline constexpr std::chrono::milliseconds output_drain{200};

// Reads `output` into `into` on a detached thread, so that the server never waits on a full
// pipe: to its end, or, once `ended` (the server's exit notifier, if open) is readable, for
// `output_drain` more. Without a thread the pipe is closed instead.
void keep_output(LineReader output, std::shared_ptr<ServerOutput> into,
                 daemon::Fd ended = daemon::Fd());

// Logs the kept lines; the last one without its terminal escapes, for the failure page (empty
// when there is none).
std::string log_output(ServerOutput* output);

// The line with its terminal escape sequences (ANSI colours, cursor moves, titles) removed.
std::string without_terminal_escapes(std::string_view line);

// A failure message, then what the server said last on a line of its own, masked.
std::string with_last_line(const std::string& message, const std::string& last_line);

}  // namespace mirvane
