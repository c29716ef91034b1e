#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mirvane {

// The parts of a URL that navigation decisions look at. The webview hands over URLs that
// its own WHATWG parser has already made canonical, so splitting them is enough here.
struct Url {
  std::string scheme;               // lower case
  std::optional<std::string> host;  // absent for mailto:, about:, file:///...
  std::string path;
  std::string port;  // as written after the host; empty when there is none
};

// Nothing when the text is not an absolute URL (or is an http(s) URL without a host).
std::optional<Url> parse_url(std::string_view text);

}  // namespace mirvane
