#include "logging.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace mirvane::daemon {

std::optional<std::filesystem::path> log_path(Os os, const Env& env) {
  if (!env.home) return std::nullopt;
  const std::filesystem::path home(*env.home);
  switch (os) {
    case Os::Mac:
      return home / "Library/Logs/Mirvane/desktop.log";
    case Os::Linux:
      // As other programs do: XDG_STATE_HOME when it is an absolute path, else its default.
      if (env.xdg_state_home && env.xdg_state_home->starts_with('/'))
        return std::filesystem::path(*env.xdg_state_home) / "mirvane/desktop.log";
      return home / ".local/state/mirvane/desktop.log";
    case Os::Windows:
      return (env.appdata ? std::filesystem::path(*env.appdata) : home) / "Mirvane" / "desktop.log";
  }
  return std::nullopt;
}

std::string redact(std::string_view text, std::span<const std::string> secrets) {
  constexpr std::string_view key = "token=";
  // The parts to hide: every "token=" value (up to the next "&") and every known secret.
  std::vector<std::pair<std::size_t, std::size_t>> hidden;
  std::size_t amp = 0;  // the first "&" after the last value's start; looked for again only
                        // once passed, so that "token=token=..." stays linear
  for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
    const std::size_t start = at + key.size();
    if (amp < start) amp = std::min(text.find('&', start), text.size());
    hidden.emplace_back(start, amp);
  }
  for (const std::string& secret : secrets)
    if (!secret.empty())
      for (std::size_t at = text.find(secret); at != std::string_view::npos;
           at = text.find(secret, at + 1))
        hidden.emplace_back(at, at + secret.size());
  std::sort(hidden.begin(), hidden.end());
  // Parts that overlap or touch become one marker, so no piece of a secret is left between two.
  std::string out;
  std::size_t shown = 0;
  for (std::size_t i = 0; i < hidden.size();) {
    auto [start, end] = hidden[i];
    for (++i; i < hidden.size() && hidden[i].first <= end; ++i)
      end = std::max(end, hidden[i].second);
    out.append(text.substr(shown, start - shown));
    out += "REDACTED";
    shown = end;
  }
  out.append(text.substr(shown));
  return out;
}

}  // namespace mirvane::daemon
