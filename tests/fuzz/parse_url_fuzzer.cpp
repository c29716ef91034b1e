// Feeds arbitrary text to the URL splitter that the navigation policy and the page bridge
// rely on: it must never crash, and what it returns must be parts of the text in the forms
// the policy compares against (lower-case scheme and host, no blanks or controls).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "url.hpp"

namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

bool clean(std::string_view part) {
  for (const char c : part) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F || (c >= 'A' && c <= 'Z')) return false;
  }
  return true;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto url = mirvane::parse_url(text);
  if (!url) return 0;
  const std::string lowered = lower(text);
  require(!url->scheme.empty() && url->scheme[0] >= 'a' && url->scheme[0] <= 'z');
  require(clean(url->scheme) && lowered.starts_with(url->scheme + ":"));
  if (url->host)
    require(!url->host->empty() && clean(*url->host) &&
            lowered.find(*url->host) != std::string::npos);
  const bool special = url->scheme == "http" || url->scheme == "https";
  if (special) require(url->host && url->path.starts_with('/'));
  require(url->path == "/" || text.find(url->path) != std::string_view::npos);
  require(url->path.find_first_of("?#") == std::string::npos);
  const auto again = mirvane::parse_url(text);
  require(again && again->scheme == url->scheme && again->host == url->host &&
          again->path == url->path);
  return 0;
}
