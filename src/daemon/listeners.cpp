#include "listeners.hpp"

#include <arpa/inet.h>

#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

namespace mirvane::daemon {
namespace {

// The kernel prints each 32-bit word of an address as the hex of its in-memory value.
std::string word(std::uint32_t network_order) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", network_order);
  return text;
}

bool reaches_loopback(std::string_view address) {
  static const std::string loopback = word(htonl(INADDR_LOOPBACK));
  static const std::string any = word(0);
  static const std::string mapped_loopback = any + any + word(htonl(0xFFFF)) + loopback;
  static const std::string any6 = any + any + any + any;
  return address == loopback || address == any || address == mapped_loopback || address == any6;
}

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  for (std::size_t at = line.find_first_not_of(' '); at != std::string_view::npos;
       at = line.find_first_not_of(' ', at)) {
    const std::size_t end = std::min(line.find(' ', at), line.size());
    fields.push_back(line.substr(at, end - at));
    at = end;
  }
  return fields;
}

template <class Number>
bool parse(std::string_view text, Number& value, int base) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // The whole field must be consumed and must fit the type, so a port field of "10000" (hex for
  // 65536) fails rather than wrapping.
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

Listener loopback_listener(std::string_view tables, std::uint16_t port, unsigned uid) {
  constexpr std::string_view listen_state = "0A";
  Listener found = Listener::None;
  for (std::size_t start = 0; start < tables.size();) {
    const std::size_t end = std::min(tables.find('\n', start), tables.size());
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
    const auto fields = fields_of(tables.substr(start, end - start));
    start = end + 1;
    // The header line fails here because its fourth field is "st", and so do short lines.
    if (fields.size() < 8 || fields[3] != listen_state) continue;
    const std::size_t colon = fields[1].find(':');
    std::uint16_t local_port = 0;
    unsigned owner = 0;
    if (colon == std::string_view::npos || !parse(fields[1].substr(colon + 1), local_port, 16) ||
        local_port != port || !reaches_loopback(fields[1].substr(0, colon)) ||
        !parse(fields[7], owner, 10))
      continue;
    // One listener owned by another uid settles the answer at once; Ours needs at least one
    // matching row and no foreign one.
    if (owner != uid) return Listener::Others;
    found = Listener::Ours;
  }
  return found;
}

}  // namespace mirvane::daemon
