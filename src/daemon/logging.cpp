#include "logging.hpp"

namespace mirvane::daemon {

std::optional<std::filesystem::path> log_path(Os os, const Env& env) {
  if (!env.home) return std::nullopt;
  const std::filesystem::path home(*env.home);
  switch (os) {
    case Os::Mac:
      return home / "Library/Logs/Mirvane/desktop.log";
    case Os::Linux:
      return home / ".local/state/mirvane/desktop.log";
    case Os::Windows:
      return (env.appdata ? std::filesystem::path(*env.appdata) : home) / "Mirvane" / "desktop.log";
  }
  return std::nullopt;
}

std::string redact(std::string_view text) {
  constexpr std::string_view key = "token=";
  const std::size_t at = text.find(key);
  if (at == std::string_view::npos) return std::string(text);
  const std::size_t value_end = text.find('&', at + key.size());
  std::string out(text.substr(0, at));
  out += "token=REDACTED";
  if (value_end != std::string_view::npos) out += text.substr(value_end);
  return out;
}

}  // namespace mirvane::daemon
