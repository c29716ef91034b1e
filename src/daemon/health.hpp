#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace mirvane::daemon {

// The exact request the health probe sends.
std::string health_request(std::uint16_t port, std::string_view token);

// Decides on the first (up to 16) bytes of a health answer.
bool healthy_answer(std::string_view first_bytes);

// One HTTP/1.0 probe of 127.0.0.1:port/api/health; `limit` bounds the connect and each
// single write and read.
bool healthy(std::uint16_t port, std::string_view token, std::chrono::milliseconds limit);

}  // namespace mirvane::daemon
