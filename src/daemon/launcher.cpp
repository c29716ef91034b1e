/*
 * Renders a Launcher as text for the log, such as Native("/usr/bin/tarnix"), quoting and escaping
 * the path so that control characters and non-UTF-8 bytes stay visible.
 */
#include "launcher.hpp"

#include <cstdio>

#include "utf8.hpp"

namespace mirvane::daemon {
namespace {

std::string escaped(unsigned char byte, bool invalid) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, invalid ? "\\x%02X" : "\\u{%x}", byte);
  return buffer;
}

// A double-quoted string: quote, backslash and control characters escaped, bytes that are
// not UTF-8 written as \xNN, everything else as it is.
std::string escaped_quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t n = utf8_sequence_length(text, at);
    if (n == 0) {
      // A truncated or broken sequence is escaped byte by byte, with each byte of its invalid part
      // as its own \xNN.
      const std::size_t bad = utf8_invalid_length(text, at);
      for (std::size_t i = 0; i < bad; ++i)
        out += escaped(static_cast<unsigned char>(text[at + i]), true);
      at += bad;
      continue;
    }
    const auto c = static_cast<unsigned char>(text[at]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        // Only single-byte characters can fall below 0x80 here; multibyte sequences start at 0xC2
        // or above and are copied whole.
        if (c < 0x20 || c == 0x7F) {
          out += escaped(c, false);
        } else {
          out.append(text.substr(at, n));
        }
    }
    at += n;
  }
  return out + "\"";
}

}  // namespace

std::string to_text(const Launcher& launcher) {
  const char* kind = launcher.kind == Launcher::Kind::Native ? "Native" : "Wsl";
  return std::string(kind) + "(" + escaped_quoted(launcher.path.native()) + ")";
}

std::string to_text(const std::optional<Launcher>& launcher) {
  return launcher ? "Some(" + to_text(*launcher) + ")" : "None";
}

}  // namespace mirvane::daemon
