/*
 * Checks UTF-8 well-formedness from a lead-byte table and measures the ill-formed parts that lossy
 * decoding replaces. Both public length functions rest on valid_prefix, which counts how many
 * bytes from a position fit the sequence that its lead byte starts.
 */
#include "utf8.hpp"

namespace mirvane::daemon {
namespace {

// Allowed range of the second byte for each lead byte; later bytes are 0x80..0xBF.
struct Lead {
  std::size_t length;
  unsigned char second_low;
  unsigned char second_high;
};

Lead lead_of(unsigned char byte) {
  if (byte < 0x80) return {1, 0, 0};
  if (byte >= 0xC2 && byte <= 0xDF) return {2, 0x80, 0xBF};
  // These narrowed second-byte ranges, together with those of 0xF0 and 0xF4, rule out overlong
  // forms and code points above U+10FFFF; 0xC0, 0xC1 and 0xF5 and above are rejected outright.
  if (byte == 0xE0) return {3, 0xA0, 0xBF};
  if (byte == 0xED) return {3, 0x80, 0x9F};  // no surrogates
  if (byte >= 0xE1 && byte <= 0xEF) return {3, 0x80, 0xBF};
  if (byte == 0xF0) return {4, 0x90, 0xBF};
  if (byte >= 0xF1 && byte <= 0xF3) return {4, 0x80, 0xBF};
  if (byte == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// How many bytes from `at` form a valid prefix of a sequence, and the sequence's full length.
std::size_t valid_prefix(std::string_view text, std::size_t at, std::size_t& full) {
  const Lead lead = lead_of(static_cast<unsigned char>(text[at]));
  full = lead.length;
  // An invalid lead returns 0 with full set to 0, which callers read as "not a sequence" and as
  // one bad byte.
  if (lead.length <= 1) return lead.length;
  std::size_t n = 1;
  while (n < lead.length && at + n < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at + n]);
    const bool ok =
        n == 1 ? byte >= lead.second_low && byte <= lead.second_high : byte >= 0x80 && byte <= 0xBF;
    if (!ok) break;
    ++n;
  }
  return n;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
  std::size_t full = 0;
  const std::size_t n = valid_prefix(text, at, full);
  // A prefix cut short, either by the end of the text or by a bad continuation byte, gives 0.
  return n == full ? n : 0;
}

std::size_t utf8_invalid_length(std::string_view text, std::size_t at) {
  std::size_t full = 0;
  const std::size_t n = valid_prefix(text, at, full);
  // "\xE2\x82" at the end is one ill-formed part of 2 bytes, so it becomes one U+FFFD. "\xE0\x80"
  // stops at 1 byte because 0x80 is below 0xA0, so it gives two.
  return n == 0 ? 1 : n;
}

bool valid_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t n = utf8_sequence_length(text, at);
    if (n == 0) return false;
    at += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    if (const std::size_t n = utf8_sequence_length(text, at); n > 0) {
      out.append(text.substr(at, n));
      at += n;
    } else {
      out.append("\xEF\xBF\xBD");
      at += utf8_invalid_length(text, at);
    }
  }
  return out;
}

}  // namespace mirvane::daemon
