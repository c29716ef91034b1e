#pragma once

#include <string_view>

#include "shell.hpp"

namespace mirvane {

// What the reload keys (Ctrl+R, F5) do: reload the server's page; on the status page, what
// Retry does when the page offers it, and nothing while a connection attempt is under way.
enum class ReloadAction { ReloadPage, Retry, Nothing };
ReloadAction reload_action(Shell& shell, std::string_view shown_url);

// The next zoom level up (+1) or down (-1) from `level`, in the steps browsers use.
double next_zoom(double level, int direction);

}  // namespace mirvane
