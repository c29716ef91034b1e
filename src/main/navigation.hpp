#pragma once

#include <optional>
#include <string>
#include <string_view>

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

enum class SideEffect { None, LogBlocked, OpenExternal, Retry };

struct NavigationDecision {
  bool proceed;
  SideEffect effect;
  bool operator==(const NavigationDecision&) const = default;
};

NavigationDecision decide_navigation(const Url& url, const NavigationRules& rules);

// Decides and carries out the side effect; true lets the window load the URL.
bool allow_navigation(const AppHandle& app, const Url& url, std::string_view full_url);

// How a page asks to go somewhere: in its own window, into a new one (a target=_blank link),
// or into a new one that a script opens (window.open).
enum class Opening { InPlace, NewWindow, ScriptedWindow };

struct NavigationRequest {
  std::string_view url;  // as the webview hands it over
  Opening opening;
  bool user_gesture;
};

// What the window shell does with a request: let it go on, cancel it and load the URL in the
// one window instead (the program never opens a second window), or cancel it.
enum class WindowAction { Proceed, LoadHere, Cancel };

// Runs the policy on a request, with its side effects.
WindowAction handle_navigation(const AppHandle& app, const NavigationRequest& request);

}  // namespace mirvane
