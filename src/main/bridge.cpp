/*
 * Connects the app window to its status page. A StatusCall names a page function and its string
 * arguments, and status_script turns it into JavaScript. The shell's last_call keeps the latest
 * call so that page_loaded can replay it when the status page finishes loading. navigate clears
 * that record before moving to the server's URL, while back_to_status_page records a call and
 * bumps the shown counter before leaving for the status page.
 */
#include "bridge.hpp"

#include <cstdio>

#include "daemon/logging.hpp"
#include "daemon/utf8.hpp"
#include "log.hpp"
#include "navigation.hpp"
#include "url.hpp"

namespace mirvane {

std::string json_string_literal(std::string_view text) {
  std::string out = "\"";
  // Decoding lossily first means the literal is always valid UTF-8; bytes from 0x80 up pass
  // through unescaped.
  for (const char c : daemon::lossy_utf8(text)) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string status_script(const StatusCall& call) {
  std::string list;
  for (const std::string& arg : call.args) {
    if (!list.empty()) list += ',';
    list += json_string_literal(arg);
  }
  // The "window.qx &&" guard keeps the script from throwing when the page has not defined qx.
  return "window.qx && qx." + call.function + "(" + list + ");";
}

std::string headline_nothing_answers(std::string_view where) {
  return "Nothing answers at " + std::string(where);
}

StatusCall failed_call(std::string message, std::string headline) {
  StatusCall call{"failed", {std::move(message)}};
  if (!headline.empty()) call.args.push_back(std::move(headline));
  return call;
}

void show_call(App& app, std::string_view function, const std::vector<std::string>& args) {
  StatusCall call{std::string(function), args};
  *app.shell().last_call.lock() = call;
  app.evaluate_in_status_page(status_script(call));
}

void back_to_status_page(App& app, StatusCall call) {
  back_to_status_page(app, std::move(call), nullptr);
}

void back_to_status_page(App& app, StatusCall call, bool (*says_more)(const StatusCall&)) {
  {
    auto recorded = app.shell().last_call.lock();
    // When says_more is given and returns true for the call already recorded, that call is kept
    // and the new one is dropped; otherwise the new call replaces it.
    if (!says_more || !*recorded || !says_more(**recorded)) *recorded = std::move(call);
  }
  app.shell().shown.fetch_add(1);
  app.leave_for_status_page();
}

void navigate(App& app, const std::string& url) {
  // The record is cleared first so that an earlier call is not replayed when the status page loads
  // again; the failure branch below records its own call through show_call.
  app.shell().last_call.lock()->reset();
  // Only a URL we have validated ever reaches the webview; one it cannot load is reported as
  // a failure, never as loading.
  if (!parse_url(url)) {
    log("tarnix serve announced an address the window cannot load: " + daemon::redact(url));
    const StatusCall failed = failed_call(
        "tarnix serve announced an address this window cannot load. Run `tarnix doctor` in a "
        "terminal to see why.",
        headline_cannot_show);
    show_call(app, failed.function, failed.args);
    return;
  }
  log("loading " + daemon::redact(url));
  *app.shell().server_home.lock() = url;
  app.shell().shown.fetch_add(1);
  app.navigate_main(url);
}

bool retry_offered(Shell& shell) {
  const auto call = *shell.last_call.lock();
  return call && (call->function == "failed" || call->function == "install");
}

std::string bar_text(const StatusCall& call) {
  if (call.function != "failed" || call.args.empty()) return {};
  // A failed call that carries only a message gets this default headline.
  const std::string headline = call.args.size() > 1 ? call.args[1] : "tarnix serve did not start";
  return headline + ". " + call.args[0] +
         "\nThe page stays open until you leave it, so that you can copy your work.";
}

std::optional<std::string> page_loaded(Shell& shell, LoadEvent event, std::string_view url) {
  if (event != LoadEvent::Finished) return std::nullopt;
  log("page loaded: " + daemon::redact(url));
  // Only the status page gets a script, which replays the last recorded call, so a reload of that
  // page shows the same state.
  if (url != status_page_url) return std::nullopt;
  const auto call = *shell.last_call.lock();
  if (!call) return std::nullopt;
  return status_script(*call);
}

}  // namespace mirvane
