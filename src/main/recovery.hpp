#pragma once

#include <string_view>

#include "shell.hpp"

namespace mirvane {

// When the server goes away while its page is shown, the window goes back to the status page
// in the failed state, with Retry; every case is logged.

// Watches the server this program started and now shows, without blocking any thread that
// has other work: if it ends by itself, that is reported. A server stopped by this program
// (a retry, the exit) is not.
void watch_shown_server(const AppHandle& app);

// A load in the window failed. A server page that could not be loaded because the server is
// gone (not a load cut short or turned into a download) is reported; true when it was, and
// the webview's own error page must not be shown.
bool page_failed(App& app, std::string_view url, bool network_error);

// The web process of the window's page ended (a crash, no memory left, killed).
void web_process_ended(App& app, std::string_view why);

}  // namespace mirvane
