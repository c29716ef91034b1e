// What the window does when the server goes away while its page is shown.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <thread>

#include "bridge.hpp"
#include "connect.hpp"
#include "recovery.hpp"
#include "supervision_fixture.hpp"

namespace mirvane {
namespace {

using namespace std::chrono_literals;
using testing::Supervision;

const std::string back = "navigate mirvane://localhost/index.html";

TEST_F(Supervision, AStartedServerThatEndsWhileShownIsReported) {
  set("MIRVANE_TARNIX", testing::standin.string());
  connect(app_);
  const auto pid = app_->shell().started.server_pid();
  ASSERT_TRUE(pid);
  ::kill(*pid, SIGKILL);
  ASSERT_TRUE(testing::eventually([&] { return app_->requests().back() == back; }));
  // The message, then the server's last line (its log of our health probe) on a line of its own.
  EXPECT_TRUE(app_->shell().last_call.lock()->value().starts_with(
      R"(window.qx && qx.failed("tarnix serve stopped (signal: 9 (SIGKILL)). Press Retry to start it again.\n)"));
  const auto lines = log();
  const auto stopped =
      std::find(lines.begin(), lines.end(), "tarnix serve stopped: signal: 9 (SIGKILL)");
  ASSERT_NE(stopped, lines.end());
  EXPECT_NE(stopped + 1, lines.end()) << "what the server said is logged";
  EXPECT_TRUE(std::all_of(stopped + 1, lines.end(), [](const std::string& line) {
    return line.starts_with("tarnix serve said: ");
  }));
  EXPECT_FALSE(app_->shell().started.server_pid()) << "the record is gone with it";
}

TEST_F(Supervision, AServerThisProgramStopsIsNotReportedAsGone) {
  set("MIRVANE_TARNIX", testing::standin.string());
  connect(app_);
  ASSERT_TRUE(app_->shell().started.server_pid());
  const auto before = app_->requests();
  app_->shell().started.stop_previous();  // as a retry does
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(app_->requests(), before);
  EXPECT_EQ(log().back(), "stopped the tarnix serve this app started");
}

TEST(PageFailed, OnlyAServerPageThatCouldNotBeReached) {
  testing::TempDir home;
  testing::ScopedEnv home_env("HOME", home.path().string());
  struct Row {
    const char* url;
    bool network_error;
    bool reported;
  };
  const Row rows[] = {
      {"http://127.0.0.1:4242/about?token=secret", true, true},
      {"http://localhost:4242/", true, true},
      {"http://127.0.0.1:4242/about", false, false},  // cut short, or a download
      {"mirvane://localhost/index.html", true, false},
      {"https://example.org/", true, false},
      {"", true, false},
  };
  for (const Row& row : rows) {
    testing::RecordingApp app;
    EXPECT_EQ(page_failed(app, row.url, row.network_error), row.reported) << row.url;
    EXPECT_EQ(app.requests(),
              row.reported ? std::vector<std::string>{back} : std::vector<std::string>{})
        << row.url;
  }
  EXPECT_EQ(
      testing::log_messages(home.path()),
      (std::vector<std::string>{"the server at 127.0.0.1:4242 stopped answering: could not load "
                                "http://127.0.0.1:4242/about?token=REDACTED",
                                "the server at localhost:4242 stopped answering: could not load "
                                "http://localhost:4242/"}));
}

}  // namespace
}  // namespace mirvane
