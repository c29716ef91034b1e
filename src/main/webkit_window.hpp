#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "shell.hpp"

namespace mirvane {

// Serves the embedded files under the asset scheme. Call once, before the first load.
void register_asset_scheme();

// The one window over the status page, with the navigation and page-load hooks wired to
// `app`. Returns the web view; the window is owned by the GTK application.
WebKitWebView* build_main_window(GtkApplication* application, const AppHandle& app);

}  // namespace mirvane
