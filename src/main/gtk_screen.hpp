#pragma once

#include <gtk/gtk.h>

#include <optional>

#include "window_state.hpp"

namespace mirvane {

// The work area of the screen a window opens on (the display's first monitor): its size less
// the panels where X11 says so, the monitor's whole size elsewhere. Its own file because the
// X11 headers define names (None, Status) that clash with ours.
std::optional<Area> work_area(GtkWidget* window);

}  // namespace mirvane
