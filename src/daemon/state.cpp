/*
 * Parses the server's state file into a ServeState, rejecting the whole file when any rule fails
 * rather than filling in defaults.
 */
#include "state.hpp"

#include <nlohmann/json.hpp>

#include "utf8.hpp"

namespace mirvane::daemon {
namespace {

using nlohmann::json;

bool token_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

const json* member(const json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  // The returned pointer points into `value`, so it lives only as long as the parsed document.
  return it == value.end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::filesystem::path> state_path(const Env& env) {
  if (!env.home) return std::nullopt;
  return std::filesystem::path(*env.home) / ".config" / "mirvane" / "serve.json";
}

std::optional<ServeState> parse_state(std::string_view text) {
  if (!valid_utf8(text)) return std::nullopt;
  // The JSON reader skips a byte-order mark by itself, but such a file is not valid JSON.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  const json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;

  const json* port = member(value, "port");
  // Negative numbers and floats are not unsigned, so they fail here before the range check.
  if (port == nullptr || !port->is_number_unsigned()) return std::nullopt;
  const auto number = port->get<std::uint64_t>();
  if (number < 1 || number > 65535) return std::nullopt;

  const json* token = member(value, "token");
  if (token == nullptr || !token->is_string()) return std::nullopt;
  const auto& token_text = token->get_ref<const std::string&>();
  if (token_text.empty()) return std::nullopt;
  // A token may hold only letters, digits, '-' and '_'; a single space or line break anywhere
  // rejects the file.
  for (char c : token_text)
    if (!token_character(c)) return std::nullopt;

  const json* url = member(value, "url");
  if (url == nullptr || !url->is_string()) return std::nullopt;
  const auto& url_text = url->get_ref<const std::string&>();
  if (!url_text.starts_with("http://127.0.0.1:" + std::to_string(number) + "/"))
    return std::nullopt;

  return ServeState{token_text, url_text, static_cast<std::uint16_t>(number)};
}

}  // namespace mirvane::daemon
