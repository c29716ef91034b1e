// What the window's keys do, decided apart from the window.
#include <gtest/gtest.h>

#include "bridge.hpp"
#include "navigation.hpp"
#include "test_support.hpp"
#include "window_commands.hpp"

namespace mirvane {
namespace {

// On the status page the reload keys always do something, except while an attempt runs:
// whatever state the page shows (a stale "waking" reached through the history included).
TEST(ReloadKeys, ReloadTheServerPageOrPressRetry) {
  testing::RecordingApp app;
  const std::string server = "http://127.0.0.1:5/?token=t";
  for (const std::optional<StatusCall>& shown :
       {std::optional<StatusCall>{}, std::optional<StatusCall>{{"waking", {}}},
        std::optional<StatusCall>{{"install", {"curl x | sh"}}},
        std::optional<StatusCall>{failed_call("why")}}) {
    *app.shell().last_call.lock() = shown;
    app.shell().connecting = true;
    EXPECT_EQ(reload_action(app.shell(), status_page_url), ReloadAction::Nothing);
    app.shell().connecting = false;
    EXPECT_EQ(reload_action(app.shell(), status_page_url), ReloadAction::Retry);
    EXPECT_EQ(reload_action(app.shell(), server), ReloadAction::ReloadPage);
  }
}

// Back and forward go past a status page that has nothing current to show.
TEST(History, GoesPastAStaleStatusPage) {
  testing::RecordingApp app;
  const std::string a = "http://127.0.0.1:5/a", b = "http://127.0.0.1:5/b";
  using Pages = std::vector<std::string>;
  EXPECT_EQ(history_target(app.shell(), Pages{a, b}), 0u);
  EXPECT_EQ(history_target(app.shell(), Pages{status_page_url, a}), 1u) << "server in use";
  EXPECT_EQ(history_target(app.shell(), Pages{status_page_url, status_page_url, b}), 2u);
  EXPECT_EQ(history_target(app.shell(), Pages{status_page_url}), std::nullopt) << "stay";
  EXPECT_EQ(history_target(app.shell(), Pages{}), std::nullopt);
  EXPECT_EQ(history_target(app.shell(), Pages{"about:blank", a}), 1u) << "a page went there";
  EXPECT_EQ(history_target(app.shell(), Pages{"about:blank"}), std::nullopt);
  // While there is a state to show, the status page shows it: a place like any other.
  *app.shell().last_call.lock() = failed_call("gone");
  EXPECT_EQ(history_target(app.shell(), Pages{status_page_url, a}), 0u);
  EXPECT_FALSE(stale_status_page(app.shell(), status_page_url));
}

TEST(Quit, AsksThePageUnlessItCannotAnswer) {
  struct Row {
    QuitState state;
    bool responsive;
    QuitStep step;
  };
  const Row rows[] = {
      {{false, false}, true, QuitStep::AskPage},
      {{false, false}, false, QuitStep::QuitNow},  // a hung page cannot keep anyone
      {{true, false}, true, QuitStep::Wait},       // asked a moment ago
      {{true, false}, false, QuitStep::QuitNow},
      {{true, true}, true, QuitStep::ShowQuestion},   // the person answers
      {{true, true}, false, QuitStep::ShowQuestion},  // the page waits on that answer
  };
  for (const Row& row : rows)
    EXPECT_EQ(quit_step(row.state, row.responsive), row.step)
        << row.state.asked << row.state.question_shown << row.responsive;
}

TEST(About, NamesTheToolTheServerAndTheLogButNeverTheToken) {
  testing::RecordingApp app;
  EXPECT_EQ(about_details(app.shell(), std::nullopt),
            (std::vector<std::string>{"tarnix: not found", "Server: none in use",
                                      "Log: none (no home folder)"}));
  *app.shell().tool.lock() = daemon::Launcher{daemon::Launcher::Kind::Native, "/opt/t/tarnix"};
  *app.shell().server_home.lock() = "http://127.0.0.1:4242/start?token=s3cret";
  EXPECT_EQ(about_details(app.shell(), "/h/.local/state/mirvane/desktop.log"),
            (std::vector<std::string>{"tarnix: /opt/t/tarnix", "Server: http://127.0.0.1:4242",
                                      "Log: /h/.local/state/mirvane/desktop.log"}));
  *app.shell().tool.lock() = daemon::Launcher{daemon::Launcher::Kind::Wsl, "C:\\wsl.exe"};
  EXPECT_EQ(about_details(app.shell(), std::nullopt)[0], "tarnix: inside WSL, through C:\\wsl.exe");
}

TEST(Home, LoadsTheStartPageOfTheServerInUse) {
  testing::TempDir home;
  testing::ScopedEnv home_env("HOME", home.path().string());
  auto app = std::make_shared<testing::RecordingApp>();
  *app->shell().server_home.lock() = "http://127.0.0.1:5/?token=t";
  go_home(app);
  EXPECT_EQ(app->requests(), std::vector<std::string>{"navigate http://127.0.0.1:5/?token=t"});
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
