#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirvane {

// "{seconds} {message}\n", seconds since the epoch (0 before it). Bytes that are not UTF-8
// become U+FFFD; control characters and Unicode line breaks are escaped (\n, \x1b, \u2028,
// ...) so that one event stays one line.
std::string log_line(std::chrono::system_clock::time_point now, std::string_view message);

// Appends one line to the desktop log, with every "token=" value and every token handed to
// `mask_in_log` masked. Best effort: never fails, never writes elsewhere. The folders it
// creates and the file are private to the user. A log it cannot or may not write (a link or a
// FIFO in its place, a folder of another user's or writable by others) is left alone, and
// the program says once on standard error that it goes on without it.
void log(std::string_view message);

// A line a page can cause as often as it likes (a blocked navigation, a refused download): the
// same message is written at most once per `repeat_pause`, and what was left out is counted
// in a line "MESSAGE (N more like this)" before the next line the log writes.
void log_repeatable(std::string_view message);
inline constexpr std::chrono::seconds repeat_pause{1};

// Past this size the log is moved to "desktop.log.1" (replacing an older one) and begun anew.
inline constexpr std::uintmax_t log_size_limit = 5 * 1024 * 1024;

// The lines `log_repeatable` lets through. `now` is injected: a steady clock's reading.
class RepeatLimit {
 public:
  using Clock = std::chrono::steady_clock;
  explicit RepeatLimit(Clock::duration pause = repeat_pause) : pause_(pause) {}

  // The lines to write for `message` at `now`: the counts of what was left out so far, then the
  // message, unless the same message was written less than a pause ago: then it is only
  // counted, and nothing is written.
  std::vector<std::string> repeatable(std::string_view message, Clock::time_point now);
  // The counts to write before any other line.
  std::vector<std::string> counts();

 private:
  struct Seen {
    Clock::time_point written;
    std::size_t left_out = 0;
  };
  Clock::duration pause_;
  std::map<std::string, Seen, std::less<>> seen_;
};

// Appends `text` (whole lines) to the log file at `path`, which must be a regular file of the
// user's own, private to the user, in a folder of the user's that others cannot write to; past
// `size_limit` bytes the file is first moved to PATH.1. Why not, when it was refused.
std::optional<std::string> append_to_log(const std::filesystem::path& path, std::string_view text,
                                         std::uintmax_t size_limit = log_size_limit);

// The text with what `log` masks masked: for what the program shows as well as logs.
std::string masked(std::string_view text);

// From now on the log masks `token` wherever it appears in a message: the token of a server
// the program uses. The last few tokens are kept.
void mask_in_log(std::string token);

}  // namespace mirvane
