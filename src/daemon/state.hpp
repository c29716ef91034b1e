#pragma once

#include <chrono>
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

// The state file's text, or nothing when any rule fails.
std::optional<ServeState> parse_state(std::string_view text);

// The exact request the health probe sends.
std::string health_request(std::uint16_t port, std::string_view token);

// Decides on the first (up to 16) bytes of a health answer.
bool healthy_answer(std::string_view first_bytes);

// One HTTP/1.0 probe of 127.0.0.1:port/api/health; `limit` bounds the connect and each
// single write and read.
bool healthy(std::uint16_t port, std::string_view token, std::chrono::milliseconds limit);

}  // namespace mirvane::daemon
