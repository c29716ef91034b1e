#pragma once

#include <string>
#include <string_view>

namespace mirvane {

// The name the save dialog offers for a download, made from what the server suggested: its last
// part only (no folders), without control characters or the invisible marks that can reverse
// how a name reads, without leading dots (no hidden file, no "..") or outer spaces, at most 255
// bytes; "download" when nothing is left.
std::string plain_file_name(std::string_view suggested);

// The folder the save dialog opens in: the user's Downloads folder when it is set and is a
// folder, else the home folder. `is_folder` looks at the file system.
std::string save_folder(const char* downloads, const char* home,
                        bool (*is_folder)(const std::string& path));

}  // namespace mirvane
