#pragma once

#include <optional>
#include <string>

#include "os.hpp"

namespace mirvane::daemon {

// The environment values that discovery, the state file and the log depend on.
// Values are raw bytes from the environment: nothing is normalised or validated.
struct Env {
  std::optional<std::string> home;
  std::optional<std::string> path;  // an empty PATH stays present
  std::optional<std::string> tarnix_override;
  std::optional<std::string> uv_tool_bin_dir;
  std::optional<std::string> uv_tool_dir;
  std::optional<std::string> xdg_bin_home;
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> xdg_state_home;  // where the log goes on Linux
  std::optional<std::string> appdata;
  std::optional<std::string> system_root;

  static Env from_process(Os os);
};

}  // namespace mirvane::daemon
