#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "env.hpp"

namespace mirvane::daemon {

// What a running server announces in its state file.
struct ServeState {
  std::string token;
  std::string url;
  std::uint16_t port;

  bool operator==(const ServeState&) const = default;
};

// ~/.config/mirvane/serve.json, on every platform.
std::optional<std::filesystem::path> state_path(const Env& env);

// The state file's bytes, or nothing when they are not UTF-8 or any rule fails.
std::optional<ServeState> parse_state(std::string_view text);

}  // namespace mirvane::daemon
