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

namespace {

std::string call_prefix(std::string_view function) {
  return "window.qx && qx." + std::string(function) + "(";
}

}  // namespace

std::string status_script(std::string_view function, const std::vector<std::string>& args) {
  std::string list;
  for (const std::string& arg : args) {
    if (!list.empty()) list += ',';
    list += json_string_literal(arg);
  }
  return call_prefix(function) + list + ");";
}

void show_call(App& app, std::string_view function, const std::vector<std::string>& args) {
  std::string script = status_script(function, args);
  *app.shell().last_call.lock() = script;
  app.evaluate_in_main(std::move(script));
}

void back_to_status_page(App& app, std::string_view function,
                         const std::vector<std::string>& args) {
  *app.shell().last_call.lock() = status_script(function, args);
  app.navigate_main(status_page_url);
}

void navigate(App& app, const std::string& url) {
  app.shell().last_call.lock()->reset();
  // Only a URL we have validated ever reaches the webview; one it cannot load is reported as
  // a failure, never as loading.
  if (!parse_url(url)) {
    log("tarnix serve announced an address the window cannot load: " + daemon::redact(url));
    show_call(app, "failed",
              {"tarnix serve announced an address this window cannot load. Run `tarnix doctor` "
               "in a terminal to see why."});
    return;
  }
  log("loading " + daemon::redact(url));
  app.navigate_main(url);
}

bool retry_offered(Shell& shell) {
  const auto call = *shell.last_call.lock();
  return call &&
         (call->starts_with(call_prefix("failed")) || call->starts_with(call_prefix("install")));
}

std::optional<std::string> page_loaded(Shell& shell, LoadEvent event, std::string_view url) {
  if (event != LoadEvent::Finished) return std::nullopt;
  log("page loaded: " + daemon::redact(url));
  return *shell.last_call.lock();
}

}  // namespace mirvane
