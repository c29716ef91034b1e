#include "navigation.hpp"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "child.hpp"
#include "connect.hpp"
#include "daemon/logging.hpp"
#include "log.hpp"

namespace mirvane {

const NavigationRules& window_rules() {
  static const NavigationRules rules{"mirvane", std::nullopt, retry_host};
  return rules;
}

NavigationDecision decide_navigation(const Url& url, const NavigationRules& rules) {
  const bool web = url.scheme == "http" || url.scheme == "https";
  if (url.scheme == rules.asset_scheme || url.scheme == "about") return {true, SideEffect::None};
  if (!url.host) return {false, SideEffect::LogBlocked};
  if (rules.asset_host && *url.host == *rules.asset_host)
    return web ? NavigationDecision{true, SideEffect::None}
               : NavigationDecision{false, SideEffect::LogBlocked};
  if (url.scheme == "http" && *url.host == rules.retry_host && url.path == "/retry")
    return {false, SideEffect::Retry};
  if (url.scheme == "http" && (*url.host == "127.0.0.1" || *url.host == "localhost"))
    return {true, SideEffect::None};
  if (web) return {false, SideEffect::OpenExternal};
  return {false, SideEffect::LogBlocked};
}

bool allow_navigation(const AppHandle& app, const Url& url, std::string_view full_url) {
  const NavigationDecision decision = decide_navigation(url, window_rules());
  switch (decision.effect) {
    case SideEffect::None:
      break;
    // Only the scheme: no host, path or token reaches the log.
    case SideEffect::LogBlocked:
      log("blocked a navigation to " + url.scheme);
      break;
    case SideEffect::OpenExternal:
      open_external(std::string(full_url));
      break;
    case SideEffect::Retry:
      start_connect_worker(app);
      break;
  }
  return decision.proceed;
}

std::optional<std::string> page_loaded(Shell& shell, LoadEvent event, std::string_view url) {
  if (event != LoadEvent::Finished) return std::nullopt;
  log("page loaded: " + daemon::redact(url));
  return *shell.last_call.lock();
}

namespace {

// The system browser opener, by platform.
const char* browser_opener() {
  return daemon::built_os == daemon::Os::Mac ? "open" : "xdg-open";
}

void fail_thread(const std::system_error& error) {
  std::fprintf(stderr, "failed to spawn thread: %s\n", error.what());
  std::_Exit(101);
}

}  // namespace

void open_external(const std::string& url) {
  auto started = Child::spawn({browser_opener(), {url}},
                              {Stream::Inherit, Stream::Inherit, Stream::Inherit}, false);
  auto* child = std::get_if<Child>(&started);
  if (child == nullptr) return;
  // Reap it in the background so no zombie is left.
  try {
    std::thread([opened = std::move(*child)]() mutable { opened.wait(); }).detach();
  } catch (const std::system_error& error) {
    fail_thread(error);
  }
}

void start_connect_worker(const AppHandle& app) {
  try {
    std::thread([app] { connect(app); }).detach();
  } catch (const std::system_error& error) {
    fail_thread(error);
  }
}

}  // namespace mirvane
