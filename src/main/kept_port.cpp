#include "kept_port.hpp"

#include <charconv>

#include "kept_file.hpp"

namespace mirvane {

std::optional<std::filesystem::path> kept_port_path(daemon::Os os, const daemon::Env& env) {
  return kept_file_path(os, env, "server-port");
}

std::optional<std::uint16_t> parse_kept_port(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  if (text.empty() || text.size() > 5 || text.front() == '0') return std::nullopt;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > 65535)
    return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::string format_kept_port(std::uint16_t port) {
  return std::to_string(port) + "\n";
}

std::uint16_t port_to_ask(std::optional<std::uint16_t> kept,
                          std::optional<daemon::Listener> listening_there) {
  if (!kept || *kept == 0) return 0;
  // Nobody can tell (no socket tables): the server finds out itself, and a server that cannot
  // listen there ends at once and is started again on port 0.
  if (!listening_there || *listening_there == daemon::Listener::None) return *kept;
  return 0;
}

std::optional<std::uint16_t> load_kept_port(const std::filesystem::path& path) {
  const auto text = read_kept_file(path, 16);
  return text ? parse_kept_port(*text) : std::nullopt;
}

void save_kept_port(const std::filesystem::path& path, std::uint16_t port) {
  write_kept_file(path, format_kept_port(port));
}

}  // namespace mirvane
