#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell.hpp"

namespace mirvane {

// What the reload keys (Ctrl+R, F5) do: reload the server's page; on the status page, what
// Retry does, and nothing only while a connection attempt is under way.
enum class ReloadAction { ReloadPage, Retry, Nothing };
ReloadAction reload_action(Shell& shell, std::string_view shown_url);

// The next zoom level up (+1) or down (-1) from `level`, in the steps browsers use.
double next_zoom(double level, int direction);

// Home (Alt+Home, and a page that closes the window): the start page of the server in use,
// token included, for a page that has logged the person out; with no server in use yet, what
// Retry does.
void go_home(const AppHandle& app);

// What the About window tells beside the name and version: the tool found, the server in use
// (its address without the token) and where the log is. One line each.
std::vector<std::string> about_details(Shell& shell, const std::optional<std::string>& log_file);

// Back and forward never land on a status page that has nothing to show (a status page entry
// left in the history once the server's page took over), nor on a blank page the window cannot
// show: they go on past it. `pages` are the
// addresses in the direction of travel, nearest first; the index of the page to go to, or
// nothing to stay.
std::optional<std::size_t> history_target(Shell& shell, const std::vector<std::string>& pages);

// Whether the status page, reached again through the history, would show nothing current.
bool stale_status_page(Shell& shell, std::string_view url);

// A person's request to quit (keys, the window's close button, a menu) asks the page first,
// so that its question ("leave this page?") can keep unsaved work. What a request does, given
// what is under way:
struct QuitState {
  bool asked = false;           // the page was asked and has not answered yet
  bool question_shown = false;  // the page's question is on screen
};
enum class QuitStep {
  AskPage,       // ask the page, which lets go (the program quits) or shows its question
  ShowQuestion,  // the question is already there: bring it to the front; Leave then quits
  Wait,          // the page was just asked: its answer is on the way
  QuitNow,       // the page cannot answer: no page may keep a person from quitting
};
QuitStep quit_step(const QuitState& state, bool page_responsive);

}  // namespace mirvane
