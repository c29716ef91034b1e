/*
 * Reads, writes and checks the one-line window-state file and picks the size the window opens
 * with. load_window_state reads the file with a limit of 64, parse_window_state turns it into a
 * WindowState, and opening_window fits that (or the first size) to the screen and the minimum.
 * save_window_state writes the format_window_state text, which parse_window_state reads back to an
 * equal value.
 */
#include "window_state.hpp"

#include <algorithm>
#include <charconv>

#include "kept_file.hpp"

namespace mirvane {
namespace {

// Larger than any screen; anything beyond is a damaged file, not a window.
constexpr int largest_side = 32768;

// Accepts only a whole decimal number from 1 to 32768: "1280" gives 1280, while "", "12x", "+5",
// "0" and "-3" give nothing.
std::optional<int> side(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value <= 0 ||
      value > largest_side)
    return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::filesystem::path> window_state_path(daemon::Os os, const daemon::Env& env) {
  return kept_file_path(os, env, "window-state");
}

std::optional<WindowState> parse_window_state(std::string_view text) {
  // Only one final line feed is dropped; with two, the last word becomes "normal\n" and the text
  // is rejected.
  if (text.ends_with('\n')) text.remove_suffix(1);
  const auto first = text.find(' ');
  // The second space is looked for only when a first was found, so one check covers both being
  // missing.
  const auto second = first == std::string_view::npos ? first : text.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto width = side(text.substr(0, first));
  // For "1280 820 normal", first is 4 and second is 8, so the height is the 3 characters from 5,
  // "820", and the rest is "normal"; a doubled space leaves an empty side and fails.
  const auto height = side(text.substr(first + 1, second - first - 1));
  const std::string_view how = text.substr(second + 1);
  if (!width || !height || (how != "maximized" && how != "normal")) return std::nullopt;
  return WindowState{*width, *height, how == "maximized"};
}

std::string format_window_state(const WindowState& state) {
  return std::to_string(state.width) + " " + std::to_string(state.height) + " " +
         (state.maximized ? "maximized" : "normal") + "\n";
}

// The screen cap comes before the minimum, so the minimum wins on a small screen: a 800x500 work
// area gives 900x600; the maximized flag passes through unchanged.
WindowState opening_window(std::optional<WindowState> kept, std::optional<Area> work_area) {
  WindowState state = kept.value_or(first_window);
  // A work area with a zero or negative side is treated as unknown.
  if (work_area && work_area->width > 0 && work_area->height > 0) {
    state.width = std::min(state.width, work_area->width);
    state.height = std::min(state.height, work_area->height);
  }
  state.width = std::max(state.width, min_window_width);
  state.height = std::max(state.height, min_window_height);
  return state;
}

std::optional<WindowState> load_window_state(const std::filesystem::path& path) {
  // Anything missing, unreadable or cut off by the limit of 64 ends as nothing, which
  // opening_window turns into the first size.
  const auto text = read_kept_file(path, 64);
  return text ? parse_window_state(*text) : std::nullopt;
}

void save_window_state(const std::filesystem::path& path, const WindowState& state) {
  write_kept_file(path, format_window_state(state));
}

}  // namespace mirvane
