#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell.hpp"

namespace mirvane {

// A JSON string literal: quote, backslash and C0 controls escaped, all else as it is.
std::string json_string_literal(std::string_view text);

// "window.qx && qx.NAME(ARGS);" — harmless on a page without qx.
std::string status_script(const StatusCall& call);

// Headlines of the failed state besides the status page's own "tarnix serve did not start",
// which is right only while the server never answered.
inline constexpr const char* headline_stopped = "tarnix serve stopped";
inline constexpr const char* headline_page_stopped = "The page stopped";
inline constexpr const char* headline_cannot_show = "The page cannot be shown";
std::string headline_nothing_answers(std::string_view where);

// The failed state: what happened and what to do, under `headline` when it is not the
// page's own.
StatusCall failed_call(std::string message, std::string headline = {});

// Records the call for replay after the next page load, then runs it in the status page.
void show_call(App& app, std::string_view function, const std::vector<std::string>& args = {});

// The same call, with the window sent back to the status page first if it shows the server's
// page (a page with unsaved work stays, under a bar): the call is replayed once the status
// page has loaded.
void back_to_status_page(App& app, StatusCall call);

// The same, unless the call already recorded says more (`says_more` holds for it): that one
// stays. Decided under the record's lock, so that a report made meanwhile is not lost.
void back_to_status_page(App& app, StatusCall call, bool (*says_more)(const StatusCall& recorded));

// Points the main window at the server and makes it the server in use; no status call is
// replayed there afterwards. An address the window cannot load shows the failure instead.
void navigate(App& app, const std::string& url);

// Whether the status page's last state offers Retry (a failure or the install command).
bool retry_offered(Shell& shell);

// What the bar over a kept page says for a status call.
std::string bar_text(const StatusCall& call);

enum class LoadEvent { Started, Finished };

// Logs a finished load and hands back the status call to replay in it: only ever in the status
// page, never in a server's page (which might define a `qx` of its own).
std::optional<std::string> page_loaded(Shell& shell, LoadEvent event, std::string_view url);

}  // namespace mirvane
