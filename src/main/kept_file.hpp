#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mirvane {

// The small files the program keeps from one run to the next beside its log (the window's
// size, the server's port). They are state, not configuration: anything odd in their place
// only means the default next time, so both operations fail silently.

// The file's text when it is a regular file of this user's (never a link, FIFO or device),
// read no further than `limit` bytes.
std::optional<std::string> read_kept_file(const std::filesystem::path& path, std::size_t limit);

// Written whole (a temporary file renamed over it), readable by the user alone, in a folder
// of the user's alone.
void write_kept_file(const std::filesystem::path& path, std::string_view text);

}  // namespace mirvane
