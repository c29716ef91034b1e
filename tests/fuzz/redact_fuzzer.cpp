// Feeds arbitrary text, and a known token, to the redaction that every log line goes
// through: no "token=" value and no known token may come out in clear.
//
// Input: "TOKEN\nTEXT" when the part before the first line feed could be a server's token
// (letters, digits, "-" and "_"); otherwise the whole input is the text and no token is known.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/logging.hpp"

namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

bool token_like(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '_'))
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::string_view key = "token=";
  constexpr std::string_view marker = "REDACTED";
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> known;
  if (const auto newline = text.find('\n');
      newline != std::string_view::npos && token_like(text.substr(0, newline))) {
    known.emplace_back(text.substr(0, newline));
    text.remove_prefix(newline + 1);
  }
  const std::string out = mirvane::daemon::redact(text, known);

  // Every "token=" that is left shows the marker as its value.
  for (auto at = out.find(key); at != std::string::npos; at = out.find(key, at + 1))
    require(std::string_view(out).substr(at + key.size()).starts_with(marker));
  // A known token is gone, unless the marker or the key itself could spell it.
  if (!known.empty() && known[0].find_first_of("tokenREDACT") == std::string::npos)
    require(out.find(known[0]) == std::string::npos);
  // Nothing to hide: nothing changes.
  if (text.find(key) == std::string_view::npos &&
      (known.empty() || text.find(known[0]) == std::string_view::npos))
    require(out == text);
  // Masking again changes nothing.
  if (known.empty()) require(mirvane::daemon::redact(out) == out);
  return 0;
}
