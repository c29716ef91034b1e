// What the window does when the server goes away while its page is shown.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <thread>

#include "bridge.hpp"
#include "child.hpp"
#include "connect.hpp"
#include "recovery.hpp"
#include "supervision_fixture.hpp"

namespace mirvane {
namespace {

using namespace std::chrono_literals;
using testing::Supervision;

const std::string back = "leave for the status page";

TEST_F(Supervision, AStartedServerThatEndsWhileShownIsReported) {
  set("MIRVANE_TARNIX", testing::standin.string());
  connect(app_);
  const auto pid = app_->shell().started.server_pid();
  ASSERT_TRUE(pid);
  ::kill(*pid, SIGKILL);
  ASSERT_TRUE(testing::eventually([&] { return app_->requests().back() == back; }));
  // The message, then the server's last line (its log of our health probe) on a line of its own.
  const StatusCall call = app_->shell().last_call.lock()->value();
  ASSERT_EQ(call.args.size(), 2u);
  EXPECT_TRUE(call.args[0].starts_with(
      "tarnix serve stopped (signal: 9 (SIGKILL)). Press Retry to start it again.\n"));
  EXPECT_EQ(call.args[1], "tarnix serve stopped") << "it ran: not \"did not start\"";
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

// Told by the system or, where it cannot tell (no pidfd), looking for itself: either way the
// watch reports the end.
TEST_F(Supervision, TheWatchOfAStartedServerWithOrWithoutAnExitNotifier) {
  for (const bool notifier : {true, false}) {
    SCOPED_TRACE(notifier ? "with a notifier" : "without one");
    auto child = Child::spawn({"/bin/sleep", {"60"}}, {}, true);
    ASSERT_TRUE(std::holds_alternative<Child>(child));
    Child& server = std::get<Child>(child);
    const pid_t pid = server.pid();
    daemon::Fd notice = notifier ? server.exit_notifier() : daemon::Fd();
    ASSERT_EQ(static_cast<bool>(notice), notifier);
    app_->shell().started.record(
        Started{{daemon::Launcher::Kind::Native, "/bin/sleep"}, std::move(server), std::nullopt});
    const auto before = app_->requests().size();
    watch_shown_server(app_, {pid, std::move(notice)});
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(testing::eventually([&] { return app_->requests().size() > before; }));
    EXPECT_EQ(app_->requests().back(), back);
    EXPECT_EQ(log().back(), "tarnix serve stopped: signal: 9 (SIGKILL)");
    EXPECT_FALSE(app_->shell().started.server_pid()) << "the record is gone with it";
  }
}

// The watch and a failed load of its page both report a started server's end, in either
// order: what stays is how it ended, with its last line, not that it stopped answering.
TEST_F(Supervision, HowAStartedServerEndedOutweighsThatItStoppedAnswering) {
  set("MIRVANE_TARNIX", testing::standin.string());
  const std::string how =
      "tarnix serve stopped (signal: 9 (SIGKILL)). Press Retry to start it again.\n";
  const auto says_how = [&] {
    const auto call = *app_->shell().last_call.lock();
    return call && call->args.size() == 2 && call->args[0].starts_with(how) &&
           call->args[0].size() > how.size() && call->args[1] == "tarnix serve stopped";
  };
  for (const bool load_fails_first : {false, true}) {
    SCOPED_TRACE(load_fails_first ? "the load fails first" : "the watch reports first");
    connect(app_);
    const auto pid = app_->shell().started.server_pid();
    ASSERT_TRUE(pid);
    const std::string home = app_->shell().server_home.lock()->value();
    if (load_fails_first) {
      ASSERT_TRUE(page_failed(*app_, home, true));
    }
    ::kill(*pid, SIGKILL);
    ASSERT_TRUE(testing::eventually(says_how));
    if (!load_fails_first) {
      ASSERT_TRUE(page_failed(*app_, home, true));
    }
    EXPECT_TRUE(says_how()) << app_->shell().last_call.lock()->value().args[0];
    EXPECT_EQ(app_->requests().back(), back);
    std::filesystem::remove(state_file());  // a killed server leaves it behind
  }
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

// Only a local page that could not be reached is reported, and the headline says whose
// address it was: the server in use stopped, or nothing answers at another program's address.
TEST(PageFailed, OnlyALocalPageThatCouldNotBeReachedAndWhoseItWas) {
  testing::TempDir home;
  testing::ScopedEnv home_env("HOME", home.path().string());
  struct Row {
    const char* url;
    bool network_error;
    const char* headline;  // nothing when not reported
  };
  const Row rows[] = {
      {"http://127.0.0.1:4242/about?token=secret", true, "tarnix serve stopped"},
      {"http://127.0.0.1:1/other", true, "Nothing answers at 127.0.0.1:1"},
      {"http://localhost:4242/", true, "Nothing answers at localhost:4242"},
      {"http://127.0.0.1:4242/about", false, nullptr},  // cut short, or a download
      {"mirvane://localhost/index.html", true, nullptr},
      {"https://example.org/", true, nullptr},
      {"", true, nullptr},
  };
  for (const Row& row : rows) {
    testing::RecordingApp app;
    *app.shell().server_home.lock() = "http://127.0.0.1:4242/?token=secret";
    EXPECT_EQ(page_failed(app, row.url, row.network_error), row.headline != nullptr) << row.url;
    EXPECT_EQ(app.requests(),
              row.headline ? std::vector<std::string>{back} : std::vector<std::string>{})
        << row.url;
    if (!row.headline) continue;
    const StatusCall call = app.shell().last_call.lock()->value();
    ASSERT_EQ(call.args.size(), 2u) << row.url;
    EXPECT_EQ(call.args[1], row.headline) << row.url;
  }
  EXPECT_EQ(testing::log_messages(home.path()),
            (std::vector<std::string>{
                "the server at 127.0.0.1:4242 stopped answering: could not load "
                "http://127.0.0.1:4242/about?token=REDACTED",
                "nothing answers at 127.0.0.1:1: could not load http://127.0.0.1:1/other",
                "nothing answers at localhost:4242: could not load http://localhost:4242/"}));
}

TEST(WebProcessEnded, SaysThePageStoppedNotTheServer) {
  testing::TempDir home;
  testing::ScopedEnv home_env("HOME", home.path().string());
  testing::RecordingApp app;
  web_process_ended(app, "crashed");
  EXPECT_EQ(app.shell().last_call.lock()->value(),
            failed_call("The page stopped working (its web process crashed). Press Retry to load "
                        "it again.",
                        "The page stopped"));
  EXPECT_EQ(app.requests(), std::vector<std::string>{back});
}

// An attached server is watched while its page shows: one that stops, cleanly or killed, is
// noticed without a click; one that runs on is left alone, and the watch ends once the window
// has moved on.
TEST_F(Supervision, AnAttachedServerThatStopsIsNoticed) {
  set("MIRVANE_TARNIX", testing::standin.string());
  for (const int signal : {SIGINT, SIGKILL}) {
    auto running = Child::spawn({testing::standin, {"serve", "--port", "0"}}, {}, true);
    ASSERT_TRUE(std::holds_alternative<Child>(running));
    Child& server = std::get<Child>(running);
    ASSERT_TRUE(testing::eventually([&] { return state().has_value(); }));
    const auto port = state()->port;
    const auto before = app_->requests().size();
    connect(app_);
    ASSERT_EQ(app_->requests().size(), before + 1);
    std::this_thread::sleep_for(attached_probe_pause + 1s);
    EXPECT_EQ(app_->requests().size(), before + 1) << "a server that answers is left alone";

    server.signal_group(signal);
    server.reap(Child::Wait::UntilEnded);
    ASSERT_TRUE(testing::eventually([&] { return app_->requests().back() == back; }));
    const std::string where = "127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(log().back(), "the attached tarnix serve at " + where + " stopped answering");
    EXPECT_EQ(app_->shell().last_call.lock()->value(),
              failed_call("The tarnix server at " + where +
                              " stopped answering. Press Retry to connect again.",
                          "tarnix serve stopped"));
    std::filesystem::remove(state_file());  // a killed server leaves it behind
  }
}

TEST_F(Supervision, TheWatchOfAnAttachedServerEndsWhenTheWindowMovesOn) {
  auto running = Child::spawn({testing::standin, {"serve", "--port", "0"}}, {}, true);
  ASSERT_TRUE(std::holds_alternative<Child>(running));
  Child& server = std::get<Child>(running);
  ASSERT_TRUE(testing::eventually([&] { return state().has_value(); }));
  set("MIRVANE_TARNIX", testing::standin.string());
  connect(app_);
  navigate(*app_, "http://127.0.0.1:9/?token=another");  // a retry found another server
  const auto requests = app_->requests();
  server.signal_group(SIGKILL);
  server.reap(Child::Wait::UntilEnded);
  std::this_thread::sleep_for(attached_probe_pause + 1s);
  EXPECT_EQ(app_->requests(), requests) << "the old server's page is no longer shown";
}

}  // namespace
}  // namespace mirvane
