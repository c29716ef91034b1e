#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace mirvane {

// For the `create` hook: a hidden web view related to `view` that a page's window.open() gets,
// never shown. Its first navigation goes through the policy of `view`, then it is dropped; one
// that never navigates is dropped after a while. Null (a null window for the page) when no
// click asked for it.
GtkWidget* open_hidden_window(WebKitWebView* view, WebKitNavigationAction* action);

}  // namespace mirvane
