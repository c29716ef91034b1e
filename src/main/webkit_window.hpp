#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <string>

#include "shell.hpp"

namespace mirvane {

// The one window over the status page, with the navigation and page-load hooks wired to
// `app`. Returns the web view; the window is owned by the GTK application.
WebKitWebView* build_main_window(GtkApplication* application, const AppHandle& app);

// A person asks to quit: the page is asked first and may keep its work; the application quits
// once it lets go, or at once when it cannot answer.
void ask_to_quit(WebKitWebView* view);

// Keeps the window's size and maximized state for the next run.
void remember_window_state(WebKitWebView* view);

// The window-shell side of the application handle's requests (main thread).
void evaluate_in_status_page(WebKitWebView* view, const std::string& script);
void leave_for_status_page(WebKitWebView* view);

}  // namespace mirvane
