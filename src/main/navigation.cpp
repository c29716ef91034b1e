#include "navigation.hpp"

#include "browser.hpp"
#include "connect.hpp"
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

WindowAction handle_navigation(const AppHandle& app, const NavigationRequest& request) {
  // A script may not open windows by itself; a click that opens one still counts.
  if (request.opening == Opening::ScriptedWindow && !request.user_gesture)
    return WindowAction::Cancel;
  const auto url = parse_url(request.url);
  if (!url || !allow_navigation(app, *url, request.url)) return WindowAction::Cancel;
  return request.opening == Opening::InPlace ? WindowAction::Proceed : WindowAction::LoadHere;
}

}  // namespace mirvane
