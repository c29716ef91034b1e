/*
 * Splits an absolute URL into a lower-cased scheme, an optional lower-cased host, the port text
 * and the path, dropping query, fragment and userinfo, without decoding anything. Text with spaces
 * or control bytes is refused, as is a scheme that is not a letter followed by letters, digits,
 * '+', '-' or '.'; http and https also need a host and get '/' for an empty path.
 */
#include "url.hpp"

#include <algorithm>
#include <cctype>

namespace mirvane {
namespace {

bool scheme_character(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool has_space_or_control(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](unsigned char c) { return c <= 0x20 || c == 0x7F; });
}

}  // namespace

std::optional<Url> parse_url(std::string_view text) {
  const std::size_t colon = text.find(':');
  // colon == 0 refuses an empty scheme, as in ':foo'.
  if (colon == std::string_view::npos || colon == 0 || has_space_or_control(text))
    return std::nullopt;
  const std::string_view scheme = text.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0])) ||
      !std::all_of(scheme.begin(), scheme.end(), scheme_character))
    return std::nullopt;

  Url url{lower(scheme), std::nullopt, "", ""};
  std::string_view rest = text.substr(colon + 1);
  const std::size_t end_of_path = rest.find_first_of("?#");
  rest = rest.substr(0, end_of_path);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t path_start = rest.find('/');
    std::string_view authority = rest.substr(0, path_start);
    url.path = path_start == std::string_view::npos ? "" : std::string(rest.substr(path_start));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
      authority.remove_prefix(at + 1);
    // An IPv6 literal keeps its brackets; a port follows the last colon after it.
    const std::size_t bracket = authority.rfind(']');
    const std::size_t port = authority.rfind(':');
    // '[::1]:80' gives port '80' and host '[::1]'; in '[::1]' the last colon is inside the
    // brackets, so no port is split off.
    if (port != std::string_view::npos && (bracket == std::string_view::npos || port > bracket)) {
      url.port = std::string(authority.substr(port + 1));
      authority = authority.substr(0, port);
    }
    if (!authority.empty()) url.host = lower(authority);
  } else {
    url.path = std::string(rest);
  }
  const bool special = url.scheme == "http" || url.scheme == "https";
  if (special && !url.host) return std::nullopt;
  if (special && url.path.empty()) url.path.push_back('/');
  return url;
}

}  // namespace mirvane
