#pragma once

#include <chrono>
#include <string_view>

#include "daemon/state.hpp"
#include "shell.hpp"

namespace mirvane {

// When the server goes away while its page is shown, the window goes back to the status page
// in the failed state, with Retry; every case is logged.

// Watches the server this program started and now shows, without blocking any thread that
// has other work: if it ends by itself, that is reported. A server stopped by this program
// (a retry, the exit) is not.
void watch_shown_server(const AppHandle& app);

// The same for the server that `notice` names; where the system cannot notify (its notifier
// closed), by looking as often as the start does.
void watch_shown_server(const AppHandle& app, StartedSlot::ExitNotice notice);

// How often an attached server whose page is shown is asked whether it still answers; its
// state file going away wakes the watch at once.
inline constexpr std::chrono::seconds attached_probe_pause{2};

// Watches a server this program attached to while its page is shown: one that stops
// answering is reported.
void watch_attached_server(const AppHandle& app, daemon::ServeState server);

// A load in the window failed. A local page that could not be loaded because nothing answers
// there (not a load cut short or turned into a download) is reported, as the server in use
// having stopped, or as another address where nothing answers; true when it was, and the
// webview's own error page must not be shown.
bool page_failed(App& app, std::string_view url, bool network_error);

// The web process of the window's page ended (a crash, no memory left, killed).
void web_process_ended(App& app, std::string_view why);

}  // namespace mirvane
