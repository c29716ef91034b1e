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
std::string status_script(std::string_view function, const std::vector<std::string>& args);

// Records the call for replay after the next page load, then runs it in the main window.
void show_call(App& app, std::string_view function, const std::vector<std::string>& args = {});

// The same call, with the main window sent back to the status page first if it shows the
// server's page: the call is replayed once the status page has loaded.
void back_to_status_page(App& app, std::string_view function,
                         const std::vector<std::string>& args = {});

// Points the main window at the server; no status call is replayed there afterwards. An
// address the window cannot load shows the failure instead.
void navigate(App& app, const std::string& url);

// Whether the status page's last state offers Retry (a failure or the install command).
bool retry_offered(Shell& shell);

enum class LoadEvent { Started, Finished };

// Logs a finished load and hands back the status call to replay in the page, if any.
std::optional<std::string> page_loaded(Shell& shell, LoadEvent event, std::string_view url);

}  // namespace mirvane
