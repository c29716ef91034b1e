#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mirvane::daemon {

// Length of the well-formed UTF-8 sequence at `at`, or 0 when the bytes there are not one.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

// Length of the maximal ill-formed part at `at` that one U+FFFD stands for (at least 1).
std::size_t utf8_invalid_length(std::string_view text, std::size_t at);

bool valid_utf8(std::string_view text);

// Each ill-formed part becomes U+FFFD, as lossy decoders do.
std::string lossy_utf8(std::string_view text);

}  // namespace mirvane::daemon
