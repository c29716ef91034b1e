/*
 * Decides what the window's keys and commands do, as small functions that read the shared Shell
 * state and return a choice for the window code to act on. Each Shell field is copied out under
 * its own lock, so no lock is held while a decision is made or while the handle is asked to act.
 * The status page's address, the URL splitter and the navigation policy decide which pages count
 * as the status page or as blank.
 */
#include "window_commands.hpp"

#include <algorithm>
#include <array>

#include "bridge.hpp"
#include "connect.hpp"
#include "log.hpp"
#include "navigation.hpp"

namespace mirvane {

ReloadAction reload_action(Shell& shell, std::string_view shown_url) {
  // Any page but the status page is simply reloaded; the connection flag only matters on the
  // status page.
  if (shown_url != status_page_url) return ReloadAction::ReloadPage;
  return shell.connecting.load() ? ReloadAction::Nothing : ReloadAction::Retry;
}

double next_zoom(double level, int direction) {
  // Sorted ascending; both searches below rely on that order.
  static constexpr std::array steps{0.5, 0.67, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};
  constexpr double slack = 0.001;
  // Any direction other than a positive one steps down, zero included.
  if (direction > 0) {
    // The slack keeps a level stored as 0.6699999 from counting as below 0.67: from 1.0 up gives
    // 1.1, and from 1.0005 up also gives 1.1, not 1.0.
    const auto next =
        std::find_if(steps.begin(), steps.end(), [&](double s) { return s > level + slack; });
    // Past the top step the level stays at 3.0; from 1.05 down gives 1.0, and below 0.5 it stays
    // at 0.5.
    return next == steps.end() ? steps.back() : *next;
  }
  const auto next =
      std::find_if(steps.rbegin(), steps.rend(), [&](double s) { return s < level - slack; });
  return next == steps.rend() ? steps.front() : *next;
}

void go_home(const AppHandle& app) {
  // Copied under the lock, which is released before a worker is started or a page is loaded.
  const auto home = *app->shell().server_home.lock();
  if (!home) {
    start_connect_worker(app);
    return;
  }
  log("going to the start page of the server in use");
  app->navigate_main(*home);
}

std::vector<std::string> about_details(Shell& shell, const std::optional<std::string>& log_file) {
  std::vector<std::string> lines;
  const auto tool = *shell.tool.lock();
  if (!tool)
    lines.push_back("tarnix: not found");
  else if (tool->is_wsl())
    lines.push_back("tarnix: inside WSL, through " + tool->path.string());
  else
    lines.push_back("tarnix: " + tool->path.string());
  const auto home = *shell.server_home.lock();
  // A home address that does not parse is reported as no server in use.
  const auto url = home ? parse_url(*home) : std::nullopt;
  // Only where the server is: its address's token stays out of sight.
  if (url && url->host)
    lines.push_back("Server: " + url->scheme + "://" + *url->host +
                    (url->port.empty() ? "" : ":" + url->port));
  else
    lines.push_back("Server: none in use");
  // An empty log_file means no home folder was found.
  lines.push_back("Log: " + log_file.value_or("none (no home folder)"));
  return lines;
}

bool stale_status_page(Shell& shell, std::string_view url) {
  // A status page entry is stale once navigating away has cleared the recorded call to replay.
  return url == status_page_url && !shell.last_call.lock()->has_value();
}

std::optional<std::size_t> history_target(Shell& shell, const std::vector<std::string>& pages) {
  for (std::size_t i = 0; i < pages.size(); ++i) {
    // A blank page a server page went to would only bring the status page back again.
    const auto url = parse_url(pages[i]);
    // Addresses that do not parse are never treated as blank, so they stay eligible.
    const bool blank = url && decide_navigation(*url, window_rules(), Place::TopLevel).effect ==
                                  SideEffect::CannotShow;
    if (!blank && !stale_status_page(shell, pages[i])) return i;
  }
  // Empty `pages`, or every page skipped, means staying where the window is.
  return std::nullopt;
}

QuitStep quit_step(const QuitState& state, bool page_responsive) {
  // An open question wins even over an unresponsive page, so a shown question is never bypassed by
  // quitting at once.
  if (state.question_shown) return QuitStep::ShowQuestion;
  if (!page_responsive) return QuitStep::QuitNow;
  return state.asked ? QuitStep::Wait : QuitStep::AskPage;
}

}  // namespace mirvane
