/*
 * Reads the process environment once into an Env. Unset and empty variables are treated alike,
 * except PATH, which keeps an empty value.
 */
#include "env.hpp"

#include <cstdlib>

namespace mirvane::daemon {
namespace {

std::optional<std::string> raw(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Unset and empty both count as absent.
std::optional<std::string> non_empty(const char* name) {
  auto value = raw(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

}  // namespace

Env Env::from_process(Os os) {
  Env env;
  // On Windows, USERPROFILE wins and HOME is the fallback when it is absent or empty; other
  // platforms use HOME alone.
  env.home = os == Os::Windows ? non_empty("USERPROFILE") : std::nullopt;
  if (!env.home) env.home = non_empty("HOME");
  env.path = raw("PATH");
  env.tarnix_override = non_empty("MIRVANE_TARNIX");
  env.uv_tool_bin_dir = non_empty("UV_TOOL_BIN_DIR");
  env.uv_tool_dir = non_empty("UV_TOOL_DIR");
  env.xdg_bin_home = non_empty("XDG_BIN_HOME");
  env.xdg_data_home = non_empty("XDG_DATA_HOME");
  env.xdg_state_home = non_empty("XDG_STATE_HOME");
  env.appdata = non_empty("APPDATA");
  env.system_root = non_empty("SystemRoot");
  return env;
}

}  // namespace mirvane::daemon
