// What the window's keys do, decided apart from the window.
#include <gtest/gtest.h>

#include "bridge.hpp"
#include "navigation.hpp"
#include "test_support.hpp"
#include "window_commands.hpp"

namespace mirvane {
namespace {

TEST(ReloadKeys, ReloadTheServerPageOrPressRetry) {
  testing::RecordingApp app;
  const std::string server = "http://127.0.0.1:5/?token=t";
  EXPECT_EQ(reload_action(app.shell(), status_page_url), ReloadAction::Nothing) << "looking";
  show_call(app, "waking");
  EXPECT_EQ(reload_action(app.shell(), status_page_url), ReloadAction::Nothing) << "waking";
  show_call(app, "install", {"curl x | sh"});
  EXPECT_EQ(reload_action(app.shell(), status_page_url), ReloadAction::Retry);
  show_call(app, "failed", {"why"});
  EXPECT_EQ(reload_action(app.shell(), status_page_url), ReloadAction::Retry);
  EXPECT_EQ(reload_action(app.shell(), server), ReloadAction::ReloadPage);
}

TEST(ZoomKeys, StepThroughTheUsualLevelsAndStopAtTheEnds) {
  struct Row {
    double from;
    int direction;
    double to;
  };
  const Row rows[] = {
      {1.0, +1, 1.1}, {1.0, -1, 0.9}, {1.1, -1, 1.0}, {1.05, +1, 1.1}, {1.05, -1, 1.0},
      {3.0, +1, 3.0}, {0.5, -1, 0.5}, {7.0, -1, 3.0}, {0.1, +1, 0.5},
  };
  for (const Row& row : rows)
    EXPECT_DOUBLE_EQ(next_zoom(row.from, row.direction), row.to)
        << row.from << " " << row.direction;
}

}  // namespace
}  // namespace mirvane
