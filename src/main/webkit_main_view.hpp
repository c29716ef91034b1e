#pragma once

// The window's one web view: what its hooks share, and the hooks' parts that live in files of
// their own (quitting and leaving the page, history). Window shell only; main thread only.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <string>

#include "gtk_page_guard.hpp"
#include "navigation.hpp"
#include "shell.hpp"
#include "window_commands.hpp"

namespace mirvane {

// What the hooks of the one web view share, freed with the view.
struct ViewState {
  AppHandle app;
  GtkApplication* application;
  WebKitWebView* view;
  Bar bar{};
  NavigationMemory navigation{};
  bool loading = false;      // from the start of a page load to its end
  bool load_failed = false;  // the load under way failed or was cut short
  QuitState quit{};
  guint quit_timer = 0;
  GtkWindow* question = nullptr;  // the page's "leave this page?", while it shows
  bool program_leaving = false;   // the program, not the person, sends the page away
  bool retry_when_shown = false;  // Retry on the bar: a new attempt once the status page shows

  ~ViewState();
};

// The window view's state; null for any other view (a hidden window's).
ViewState* find_view_state(WebKitWebView* view);
ViewState& state_of_view(WebKitWebView* view);

bool shows_status_page(WebKitWebView* view);
void evaluate(WebKitWebView* view, const std::string& script);

// Quitting and leaving the page (webkit_quit.cpp).
// Wires the page's "leave this page?", its responsiveness and the window's close button.
void watch_leaving(ViewState& state, GtkWindow* window);
// The quit the person asked for goes ahead once the page has let go and the quit page's load
// starts; true when it did (the application is quitting).
bool quit_if_let_go(ViewState& state);
void quit_now(ViewState& state, const char* why);

// History (webkit_history.cpp).
// Goes back (-1) or forward (+1) past status page entries that have nothing current to show.
void go_through_history(WebKitWebView* view, int direction);
// A history step of WebKit's own onto a stale status page: true when it is to be cancelled
// (it is taken past that page instead).
bool skip_stale_status_page(WebKitWebView* view, WebKitNavigationAction* action, const char* uri);
// The mouse's back and forward buttons.
void follow_mouse_history_buttons(ViewState& state);

// The view's settings for server pages (webkit_settings.cpp).
void configure_view(WebKitWebView* view);

}  // namespace mirvane
