#pragma once

#include <chrono>
#include <string>
#include <string_view>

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

// The text with what `log` masks masked: for what the program shows as well as logs.
std::string masked(std::string_view text);

// From now on the log masks `token` wherever it appears in a message: the token of a server
// the program uses. The last few tokens are kept.
void mask_in_log(std::string token);

}  // namespace mirvane
