#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "shell.hpp"

namespace mirvane {

// The window's own parts around the page, as a GNOME window has them: a header bar with the
// title "Mirvane" and the page's title below it, the primary menu, a find bar, the keyboard
// shortcuts window and the About window; printing and full screen. Its actions go on `window`
// ("win.*") and on the application ("app.about", "app.show-log"); the accelerators are set
// with the application's (window_keys()).
struct Chrome {
  GtkWidget* header;    // goes above everything else
  GtkWidget* find_bar;  // goes above the page
};
Chrome make_chrome(GtkApplication* application, GtkWindow* window, WebKitWebView* view,
                   const AppHandle& app);

// Every key the window has, as "action": accelerators; also what the shortcuts window lists.
struct WindowKey {
  const char* action;
  const char* accels[4];
  const char* what;  // for the shortcuts window
};
const WindowKey* window_keys(std::size_t& count);

// The window's background and the page's before it paints: dark or light as the desktop is.
// Follows the desktop when it changes.
void follow_colour_scheme(GtkWindow* window, WebKitWebView* view);

}  // namespace mirvane
