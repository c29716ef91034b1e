#pragma once

// The few GTK calls that newer GTK deprecates in favour of calls older GTK lacks: one side is
// chosen at compile time, so the program builds warning-free on GTK 4.8 and on GTK 4.18.

#include <gtk/gtk.h>

namespace mirvane {

// Fills `css` with the style sheet `text`.
void load_css(GtkCssProvider* css, const char* text);

// Gets the file the user chose, or nullptr when they chose none. The file is only borrowed.
using SaveChosen = void (*)(GFile* file, gpointer data);

// Asks where to save `name`, starting in `folder`, next to `parent` but not modal: a modal
// dialog takes GTK's grab, and the main window's close button then does nothing, not even once
// the dialog has gone. `chosen` is called once, later, on the main thread.
void ask_where_to_save(GtkWindow* parent, const char* title, const char* folder, const char* name,
                       SaveChosen chosen, gpointer data);

}  // namespace mirvane
