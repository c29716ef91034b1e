#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/env.hpp"
#include "daemon/os.hpp"

namespace mirvane {

// The window's size and whether it was maximized, kept from one run to the next. This is
// state, like the log, not configuration: a missing or damaged file only means the first size.
struct WindowState {
  int width;
  int height;
  bool maximized;
  bool operator==(const WindowState&) const = default;
};

inline constexpr WindowState first_window{1280, 820, false};
inline constexpr int min_window_width = 900;
inline constexpr int min_window_height = 600;

// Where it is kept: beside the log on Linux; nothing on macOS, where the window system keeps
// window frames itself, and without a home folder.
std::optional<std::filesystem::path> window_state_path(daemon::Os os, const daemon::Env& env);

// "WIDTH HEIGHT maximized|normal"; nothing for anything else (or sizes out of reason).
std::optional<WindowState> parse_window_state(std::string_view text);
std::string format_window_state(const WindowState& state);

// The size to open with: the one kept, or the first size, never larger than the screen's
// work area (when it is known) and never smaller than the window's minimum.
struct Area {
  int width;
  int height;
};
WindowState opening_window(std::optional<WindowState> kept, std::optional<Area> work_area);

// Reading and writing the file: a regular file of this user's, read only so far; written
// whole (a temporary file renamed over it), readable by the user alone. Failures are silent:
// the window then opens at its first size next time.
std::optional<WindowState> load_window_state(const std::filesystem::path& path);
void save_window_state(const std::filesystem::path& path, const WindowState& state);

}  // namespace mirvane
