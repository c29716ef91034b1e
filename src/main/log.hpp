#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace mirvane {

// "{seconds} {message}\n", seconds since the epoch (0 before it).
std::string log_line(std::chrono::system_clock::time_point now, std::string_view message);

// Appends one line to the desktop log. Best effort: never fails, never writes elsewhere.
void log(std::string_view message);

}  // namespace mirvane
