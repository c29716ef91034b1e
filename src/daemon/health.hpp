#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace mirvane::daemon {

// The exact request the health probe sends.
std::string health_request(std::uint16_t port, std::string_view token);

// Decides on the first (up to 16) bytes of a health answer.
bool healthy_answer(std::string_view first_bytes);

// One HTTP/1.0 probe of 127.0.0.1:port/api/health. `limit` is one deadline for the connect,
// the request and the answer together. Once connected, `may_send` (when given) decides
// whether the token may go to whoever listens; false ends the probe as not healthy.
bool healthy(std::uint16_t port, std::string_view token, std::chrono::milliseconds limit,
             const std::function<bool()>& may_send = nullptr);

}  // namespace mirvane::daemon
