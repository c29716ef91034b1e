#pragma once

#include <webkit/webkit.h>

#include <functional>

namespace mirvane {

// Clears what pages stored in the window (local storage, IndexedDB, session storage, service
// workers, their caches), then calls `done` on the main thread: when WebKit says it is done,
// or after a few seconds if it never does. Cookies stay: they belong to a host, not to a
// port, so the server in use shares them with the ones before it.
void clear_page_data(WebKitWebView* view, std::function<void()> done);

}  // namespace mirvane
