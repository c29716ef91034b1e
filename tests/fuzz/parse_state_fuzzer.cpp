// Feeds arbitrary bytes to the state-file parser: it must never crash, and whatever it
// accepts must hold to the rules the rest of the program relies on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "daemon/state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto state = mirvane::daemon::parse_state(text);
  if (!state) return 0;
  const std::string prefix = "http://127.0.0.1:" + std::to_string(state->port) + "/";
  if (state->port == 0 || state->token.empty() || !state->url.starts_with(prefix)) std::abort();
  for (const char c : state->token) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed) std::abort();
  }
  return 0;
}
