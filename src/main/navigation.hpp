#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "shell.hpp"
#include "url.hpp"

namespace mirvane {

// The addresses the navigation policy knows, as platform data.
struct NavigationRules {
  std::string asset_scheme;               // serves the embedded status page
  std::optional<std::string> asset_host;  // where the shell serves assets over http(s), if it does
  std::string retry_host;                 // sentinel under .invalid; never resolves
};

// This build: assets under mirvane://localhost/, no asset host.
const NavigationRules& window_rules();

inline constexpr const char* retry_host = "retry.mirvane.invalid";
inline constexpr const char* status_page_url = "mirvane://localhost/index.html";

// Where a server page goes when it closes the window (window.close() is rerouted there): the
// sentinel host again, path "/home". Leads to the start page of the server in use.
inline constexpr const char* home_sentinel_url = "http://retry.mirvane.invalid/home";

// CannotShow: a page the window has nothing to show in (about:blank at the top level): back to
// the status page, with Retry, rather than a blank window whose reload stays blank.
enum class SideEffect { None, LogBlocked, OpenExternal, Retry, Home, CannotShow };

struct NavigationDecision {
  bool proceed;
  SideEffect effect;
  bool operator==(const NavigationDecision&) const = default;
};

// Where a page goes: anywhere a page may ask for (its requests do not say whether a frame, a new
// window or the window itself asks), or the window's own page, its top level (known once a load
// there has started). about:blank and about:srcdoc belong in frames and new windows only.
enum class Place { Anywhere, TopLevel };

NavigationDecision decide_navigation(const Url& url, const NavigationRules& rules,
                                     Place place = Place::Anywhere);

// An address of the local server: http on 127.0.0.1 or localhost, any port.
bool local_server_address(const Url& url);

// Decides and carries out the side effect; true lets the window load the URL.
bool allow_navigation(const AppHandle& app, const Url& url, std::string_view full_url);

// A load started at the window's top level, which the requests could not tell apart from a
// frame's. False when the window cannot show that page: the status page comes back instead, in
// the failed state with Retry, and the load is logged.
bool top_level_load(App& app, std::string_view url);
inline constexpr const char* cannot_show_blank =
    "the page went to about:blank, which the window cannot show";

// How a page asks to go somewhere: in its own window, into a new one (a target=_blank link),
// or into a new one that a script opens (window.open).
enum class Opening { InPlace, NewWindow, ScriptedWindow };

struct NavigationRequest {
  std::string_view url;  // as the webview hands it over
  Opening opening;
  bool user_gesture;
  // The window's page has not finished loading. Requests of its frames arrive then, and the
  // webview does not say which frame asks, so none of them may open the browser.
  bool page_loading;
};

// What the policy remembers between the requests of one window.
struct NavigationMemory {
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> last_unprompted_open;  // without a click
  bool told_of_loading_block = false;                     // logged once per page load
  // The last few loads let into the window, and whether a click asked for each: a download
  // comes out of one of them.
  std::deque<std::pair<std::string, bool>> recent_loads;
  // A load the user asked to save rather than show (from the context menu), until the window
  // goes anywhere else.
  std::optional<std::string> save_next;
  // The person clicked or typed in the page since the last download was offered: a page that
  // repeats a download after one click gets one save dialog, not one per repeat.
  bool input_since_download = false;
};

// A page may open the browser without a click at most this often.
inline constexpr std::chrono::seconds unprompted_open_pause{1};

// What the window shell does with a request: let it go on, cancel it and load the URL in the
// one window instead (the program never opens a second window), or cancel it.
enum class WindowAction { Proceed, LoadHere, Cancel };

// Runs the policy on a request, with its side effects. A page opens the browser without a
// click only once it has loaded, and at most once per `unprompted_open_pause`. A mail link
// the user clicked goes to the desktop's mail handler through the same opener.
WindowAction handle_navigation(const AppHandle& app, const NavigationRequest& request,
                               NavigationMemory& memory, NavigationMemory::Clock::time_point now);

// A window that a page opened with window.open() is a hidden one: never shown, it waits for
// its first navigation, which goes where the policy sends it (this window, the browser or
// nowhere), and is then dropped. Its blank first document stays in it.
struct HiddenWindowStep {
  WindowAction action;
  bool drop;  // the hidden window has served its purpose
  bool operator==(const HiddenWindowStep&) const = default;
};

// `request.user_gesture` counts when the click that opened the window or the navigation itself
// was the user's.
HiddenWindowStep handle_hidden_window_navigation(const AppHandle& app,
                                                 const NavigationRequest& request,
                                                 NavigationMemory& memory,
                                                 NavigationMemory::Clock::time_point now);

// How long a hidden window may wait for its first navigation (a script may write into it
// instead) before it is dropped.
inline constexpr std::chrono::seconds hidden_window_wait{10};
inline constexpr const char* hidden_window_unused =
    "closed a window that the page opened but never sent anywhere";

// A new page started loading in the window.
void page_started(NavigationMemory& memory);

// The person pressed a key or a mouse button in the window's page.
void user_input(NavigationMemory& memory);

// The user asked for a download of `url` from the context menu. The window then loads it, so
// that the request carries the page's Referer like a click would, and saves the answer.
void download_asked(NavigationMemory& memory, std::string_view url);

// Whether the answer to a load of `url` is to be saved rather than shown; true only once.
bool save_response(NavigationMemory& memory, std::string_view url);

// Whether a download from `url` may be offered to the user: only when the user asked for the
// load it comes from (a click, or the context menu), and only once per click: the person's
// input is spent on it. A refusal is logged.
bool download_allowed(NavigationMemory& memory, std::string_view url);

}  // namespace mirvane
