#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/env.hpp"
#include "daemon/os.hpp"

namespace mirvane {

// The small files the program keeps from one run to the next beside its log (the window's
// size, the server's port). They are state, not configuration: anything odd in their place
// only means the default next time, so both operations fail silently.

// Where the kept file `name` lives: beside the log on Linux; nothing on macOS, whose own
// mechanisms keep such things, and without a home folder.
std::optional<std::filesystem::path> kept_file_path(daemon::Os os, const daemon::Env& env,
                                                    std::string_view name);

// The file's text when it is a regular file of this user's (never a link, FIFO or device),
// read no further than `limit` bytes.
std::optional<std::string> read_kept_file(const std::filesystem::path& path, std::size_t limit);

// Written whole (a temporary file renamed over it), readable by the user alone, in a folder
// of the user's alone.
void write_kept_file(const std::filesystem::path& path, std::string_view text);

}  // namespace mirvane
