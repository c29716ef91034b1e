#pragma once

#include <gtk/gtk.h>

#include <functional>

namespace mirvane {

// The question a page with unsaved work asks before it is left ("Leave this page?"), as a
// window of our own: a GTK widget that screen readers read on every GTK version, with Stay
// (also Escape and closing it) and Leave. `answer` gets true for Leave, once.
GtkWindow* ask_before_leaving(GtkWindow* parent, std::function<void(bool leave)> answer);

// A bar over the page that says what happened to its server, with Retry. Hidden until
// `show_bar`; its widget goes above the web view.
struct Bar {
  GtkWidget* widget;
  GtkWidget* text;
};
Bar make_bar(std::function<void()> retry);
void show_bar(const Bar& bar, const char* text);
void hide_bar(const Bar& bar);

}  // namespace mirvane
