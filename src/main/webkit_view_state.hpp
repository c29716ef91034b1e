#pragma once

#include <webkit/webkit.h>

#include <optional>

#include "navigation.hpp"
#include "shell.hpp"

namespace mirvane {

// What the navigation policy needs of the window's view, found through the view itself, so
// that a hook outliving the view finds nothing instead of freed memory. Nothing for any other
// view (a hidden window's). Main thread only; valid until control returns to the main loop.
struct ViewPolicy {
  const AppHandle& app;
  NavigationMemory& memory;
  bool page_loading;
};
std::optional<ViewPolicy> view_policy(WebKitWebView* view);

// Loads `uri` in `view` in place of a request the page made elsewhere (a new window), with that
// request's Referer: servers that check it answer 403 without one.
void load_here(WebKitWebView* view, const char* uri, const char* referer);

// The Referer of a request, if it has one.
const char* referer_of(WebKitURIRequest* request);

}  // namespace mirvane
