#include "window_commands.hpp"

#include <algorithm>
#include <array>

#include "bridge.hpp"
#include "navigation.hpp"

namespace mirvane {

ReloadAction reload_action(Shell& shell, std::string_view shown_url) {
  if (!shown_url.starts_with(status_page_url)) return ReloadAction::ReloadPage;
  return retry_offered(shell) ? ReloadAction::Retry : ReloadAction::Nothing;
}

double next_zoom(double level, int direction) {
  static constexpr std::array steps{0.5, 0.67, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};
  constexpr double slack = 0.001;
  if (direction > 0) {
    const auto next =
        std::find_if(steps.begin(), steps.end(), [&](double s) { return s > level + slack; });
    return next == steps.end() ? steps.back() : *next;
  }
  const auto next =
      std::find_if(steps.rbegin(), steps.rend(), [&](double s) { return s < level - slack; });
  return next == steps.rend() ? steps.front() : *next;
}

}  // namespace mirvane
