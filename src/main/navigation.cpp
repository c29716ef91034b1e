#include "navigation.hpp"

#include <utility>

#include "bridge.hpp"
#include "browser.hpp"
#include "connect.hpp"
#include "log.hpp"
#include "window_commands.hpp"

namespace mirvane {

const NavigationRules& window_rules() {
  static const NavigationRules rules{"mirvane", std::nullopt, retry_host};
  return rules;
}

NavigationDecision decide_navigation(const Url& url, const NavigationRules& rules, Place place) {
  const bool web = url.scheme == "http" || url.scheme == "https";
  if (url.scheme == "about")
    return place == Place::TopLevel ? NavigationDecision{false, SideEffect::CannotShow}
                                    : NavigationDecision{true, SideEffect::None};
  if (url.scheme == rules.asset_scheme) return {true, SideEffect::None};
  if (!url.host) return {false, SideEffect::LogBlocked};
  if (rules.asset_host && *url.host == *rules.asset_host)
    return web ? NavigationDecision{true, SideEffect::None}
               : NavigationDecision{false, SideEffect::LogBlocked};
  if (url.scheme == "http" && *url.host == rules.retry_host && url.path == "/retry")
    return {false, SideEffect::Retry};
  if (url.scheme == "http" && *url.host == rules.retry_host && url.path == "/home")
    return {false, SideEffect::Home};
  if (local_server_address(url)) return {true, SideEffect::None};
  if (web) return {false, SideEffect::OpenExternal};
  return {false, SideEffect::LogBlocked};
}

bool local_server_address(const Url& url) {
  return url.scheme == "http" && (url.host == "127.0.0.1" || url.host == "localhost");
}

bool allow_navigation(const AppHandle& app, const Url& url, std::string_view full_url) {
  const NavigationDecision decision = decide_navigation(url, window_rules());
  switch (decision.effect) {
    case SideEffect::None:
      break;
    // Only the scheme: no host, path or token reaches the log.
    case SideEffect::LogBlocked:
      log_repeatable("blocked a navigation to " + url.scheme);
      break;
    case SideEffect::OpenExternal:
      open_external(std::string(full_url));
      break;
    case SideEffect::Retry:
      start_connect_worker(app);
      break;
    case SideEffect::Home:
      log("the page closed the window: going back to the start page");
      go_home(app);
      break;
    case SideEffect::CannotShow:  // only at the top level: see top_level_load
      break;
  }
  return decision.proceed;
}

bool top_level_load(App& app, std::string_view url) {
  const auto parsed = parse_url(url);
  if (!parsed ||
      decide_navigation(*parsed, window_rules(), Place::TopLevel).effect != SideEffect::CannotShow)
    return true;
  // Its path only when it is the usual one: an about: address may carry anything else.
  log(parsed->path == "blank" ? cannot_show_blank
                              : "the page went to an about: page, which the window cannot show");
  back_to_status_page(app, failed_call("The page went to a blank page, which this window cannot "
                                       "show. Press Retry to go back to tarnix serve.",
                                       headline_cannot_show));
  return false;
}

namespace {

// "https://example.org": enough to tell what was not opened, without a path or a token.
std::string origin_of(const Url& url) {
  return url.scheme + "://" + url.host.value_or("");
}

// Whether a page may open the browser now without a click; logs when it may not.
bool may_open_unprompted(const NavigationRequest& request, const Url& url, NavigationMemory& memory,
                         NavigationMemory::Clock::time_point now) {
  if (request.page_loading) {
    if (!std::exchange(memory.told_of_loading_block, true))
      log("blocked a page from opening " + origin_of(url) + " in the browser while it loads");
    return false;
  }
  if (memory.last_unprompted_open && now - *memory.last_unprompted_open < unprompted_open_pause) {
    log_repeatable("did not open " + origin_of(url) +
                   " in the browser: the page asked again within " +
                   std::to_string(unprompted_open_pause.count()) + " second without a click");
    return false;
  }
  memory.last_unprompted_open = now;
  return true;
}

void remember_load(NavigationMemory& memory, std::string_view url, bool asked) {
  constexpr std::size_t remembered = 16;
  memory.recent_loads.emplace_back(url, asked);
  if (memory.recent_loads.size() > remembered) memory.recent_loads.pop_front();
}

}  // namespace

WindowAction handle_navigation(const AppHandle& app, const NavigationRequest& request,
                               NavigationMemory& memory, NavigationMemory::Clock::time_point now) {
  // A script may not open windows by itself; a click that opens one still counts.
  if (request.opening == Opening::ScriptedWindow && !request.user_gesture)
    return WindowAction::Cancel;
  if (memory.save_next != request.url) memory.save_next.reset();
  const auto url = parse_url(request.url);
  if (!url) return WindowAction::Cancel;
  // Without a click it is blocked and logged below, as every other scheme.
  if (url->scheme == "mailto" && request.user_gesture) {
    open_external(std::string(request.url));
    return WindowAction::Cancel;
  }
  if (!request.user_gesture &&
      decide_navigation(*url, window_rules()).effect == SideEffect::OpenExternal &&
      !may_open_unprompted(request, *url, memory, now))
    return WindowAction::Cancel;
  // A new window's blank page would be loaded here, at the top level: it has nothing to show.
  if (request.opening != Opening::InPlace &&
      decide_navigation(*url, window_rules(), Place::TopLevel).effect == SideEffect::CannotShow)
    return WindowAction::Cancel;
  if (!allow_navigation(app, *url, request.url)) return WindowAction::Cancel;
  remember_load(memory, request.url, request.user_gesture);
  return request.opening == Opening::InPlace ? WindowAction::Proceed : WindowAction::LoadHere;
}

HiddenWindowStep handle_hidden_window_navigation(const AppHandle& app,
                                                 const NavigationRequest& request,
                                                 NavigationMemory& memory,
                                                 NavigationMemory::Clock::time_point now) {
  const auto url = parse_url(request.url);
  // Its blank document (about:blank, or what a script writes into it) is no destination.
  if (url && url->scheme == "about") return {WindowAction::Proceed, false};
  NavigationRequest opened = request;
  opened.opening = Opening::ScriptedWindow;
  const WindowAction action = handle_navigation(app, opened, memory, now);
  return {action == WindowAction::Proceed ? WindowAction::Cancel : action, true};
}

void download_asked(NavigationMemory& memory, std::string_view url) {
  remember_load(memory, url, true);
  memory.save_next = std::string(url);
  memory.input_since_download = true;
}

bool save_response(NavigationMemory& memory, std::string_view url) {
  if (memory.save_next != url) return false;
  memory.save_next.reset();
  return true;
}

void page_started(NavigationMemory& memory) {
  memory.told_of_loading_block = false;
}

void user_input(NavigationMemory& memory) {
  memory.input_since_download = true;
}

bool download_allowed(NavigationMemory& memory, std::string_view url) {
  // A page may carry one click's gesture into many loads (WebKit hands it on to timers for a
  // second): only the first download out of them is the person's.
  if (memory.input_since_download)
    for (auto load = memory.recent_loads.rbegin(); load != memory.recent_loads.rend(); ++load)
      if (load->first == url && load->second) {
        memory.input_since_download = false;
        return true;
      }
  const auto parsed = parse_url(url);
  log_repeatable("refused a download that a page started without a click" +
                 (parsed ? ": " + origin_of(*parsed) : std::string()));
  return false;
}

}  // namespace mirvane
