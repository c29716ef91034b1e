/*
 * Cleans a server's suggested download name and picks the folder the save dialog opens in.
 * plain_file_name walks the name one UTF-8 sequence at a time: decode gives each sequence's code
 * point, unwanted filters it, and dots and spaces are trimmed at the end. save_folder only checks
 * the Downloads path and falls back to home.
 */
#include "downloads.hpp"

#include "daemon/utf8.hpp"

namespace mirvane {
namespace {

// C0 and C1 controls, DEL, and the direction marks and overrides: "report\u202Efdp.sh" would
// show as "reporths.pdf".
bool unwanted(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The length comes from utf8_sequence_length, which already accepted the sequence. For example,
// "é" as 0xC3 0xA9 gives 0x03 << 6 | 0x29 = 0xE9.
char32_t decode(std::string_view sequence) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(sequence[i]); };
  switch (sequence.size()) {
    case 1:
      return byte(0);
    case 2:
      return (byte(0) & 0x1Fu) << 6 | (byte(1) & 0x3Fu);
    case 3:
      return (byte(0) & 0x0Fu) << 12 | (byte(1) & 0x3Fu) << 6 | (byte(2) & 0x3Fu);
    default:
      return (byte(0) & 0x07u) << 18 | (byte(1) & 0x3Fu) << 12 | (byte(2) & 0x3Fu) << 6 |
             (byte(3) & 0x3Fu);
  }
}

}  // namespace

std::string plain_file_name(std::string_view suggested) {
  const auto slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);

  constexpr std::size_t longest_name = 255;  // NAME_MAX on Linux
  std::string name;
  for (std::size_t at = 0; at < suggested.size();) {
    const std::size_t length = daemon::utf8_sequence_length(suggested, at);
    if (length == 0) {  // not UTF-8: left out
      ++at;
      continue;
    }
    const std::string_view sequence = suggested.substr(at, length);
    at += length;
    if (unwanted(decode(sequence))) continue;
    // Stops rather than skips, so the name is cut between whole sequences and never inside a
    // character.
    if (name.size() + sequence.size() > longest_name) break;
    name += sequence;
  }
  const auto first = name.find_first_not_of(". ");
  const auto last = name.find_last_not_of(' ');
  // A name made only of dots and spaces, such as ".." or "   ", or nothing left at all, becomes
  // "download".
  if (first == std::string::npos) return "download";
  return name.substr(first, last - first + 1);
}

std::string save_folder(const char* downloads, const char* home,
                        bool (*is_folder)(const std::string& path)) {
  // An unset, empty or non-folder Downloads path falls back to home, and an unset home gives an
  // empty string.
  if (downloads != nullptr && *downloads != '\0' && is_folder(downloads)) return downloads;
  return home != nullptr ? home : "";
}

}  // namespace mirvane
