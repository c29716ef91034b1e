// The waiting attempt wakes when the server writes its state or ends, not only at its poll.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "change_watch.hpp"
#include "child.hpp"
#include "test_support.hpp"

namespace mirvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// How long `wait` took while `act` ran on another thread shortly after it began. The limit is
// far above what a notice takes, so a wait that ran to its limit shows as a missed notice.
template <class Act>
Clock::duration wait_while(ChangeWatch& watch, Act act) {
  std::thread actor([&] {
    std::this_thread::sleep_for(100ms);
    act();
  });
  const auto began = Clock::now();
  watch.wait(20s);
  const auto took = Clock::now() - began;
  actor.join();
  return took;
}

TEST(ChangeWatch, WakesWhenTheStateFileIsWritten) {
  testing::TempDir home;
  const fs::path file = home.path() / "config/mirvane/serve.json";
  fs::create_directories(file.parent_path());
  ChangeWatch watch(file, daemon::Fd());
  EXPECT_LT(wait_while(watch,
                       [&] {
                         testing::write_file(file.string() + ".tmp", "{}");
                         fs::rename(file.string() + ".tmp", file);
                       }),
            10s);
}

TEST(ChangeWatch, WakesWhenTheFolderAppearsAndThenForTheFile) {
  testing::TempDir home;
  const fs::path file = home.path() / "mirvane/serve.json";
  ChangeWatch watch(file, daemon::Fd());
  EXPECT_LT(wait_while(watch, [&] { fs::create_directory(file.parent_path()); }), 10s);
  EXPECT_LT(wait_while(watch, [&] { testing::write_file(file, "{}"); }), 10s)
      << "the new folder is watched from then on";
}

TEST(ChangeWatch, WakesForEveryFolderOnTheWayInAFreshHome) {
  testing::TempDir home;
  const fs::path file = home.path() / "config/mirvane/serve.json";
  ChangeWatch watch(file, daemon::Fd());
  EXPECT_LT(wait_while(watch, [&] { fs::create_directory(home.path() / "config"); }), 10s);
  EXPECT_LT(wait_while(watch, [&] { fs::create_directory(file.parent_path()); }), 10s);
  EXPECT_LT(wait_while(watch, [&] { testing::write_file(file, "{}"); }), 10s);
}

// Once, that is: the ended server stays ended, and a later wait must not return at once again
// and again (the attempt would spin until its limit).
TEST(ChangeWatch, WakesOnceWhenTheServerEnds) {
  auto child = Child::spawn({"/bin/sh", {"-c", "sleep 0.2"}}, {}, false);
  ASSERT_TRUE(std::holds_alternative<Child>(child));
  ChangeWatch watch("", std::get<Child>(child).exit_notifier());
  auto began = Clock::now();
  watch.wait(20s);
  EXPECT_LT(Clock::now() - began, 10s);
  EXPECT_TRUE(std::get<Child>(child).reap(Child::Wait::IfEnded)) << "ended, and not reaped early";
  began = Clock::now();
  watch.wait(200ms);
  EXPECT_GE(Clock::now() - began, 200ms) << "the second wait after the end lasts its limit";
}

// Another program churning files in the folder: the waits it wakes, counted while it churns.
template <class Churn>
int wake_ups_during(ChangeWatch& watch, Churn churn) {
  std::atomic<bool> done = false;
  std::thread churner([&] {
    churn();
    done = true;
  });
  int woken = 0;
  while (!done) woken += watch.wait(50ms) ? 1 : 0;
  churner.join();
  return woken;
}

TEST(ChangeWatch, OtherFilesOfTheFolderDoNotWakeIt) {
  testing::TempDir home;
  const fs::path file = home.path() / "mirvane/serve.json";
  fs::create_directories(file.parent_path());
  ChangeWatch watch(file, daemon::Fd());
  EXPECT_EQ(wake_ups_during(watch,
                            [&] {
                              for (int i = 0; i < 5000; ++i) {
                                const fs::path other = file.parent_path() / std::to_string(i);
                                testing::write_file(other, "x");
                                fs::remove(other);
                              }
                            }),
            0);
  EXPECT_LT(wait_while(watch, [&] { testing::write_file(file, "{}"); }), 10s)
      << "the state file still wakes it";
}

// The state file itself rewritten without pause: wake-ups at most once per look pause, however
// many changes.
TEST(ChangeWatch, ABurstOfChangesIsOneWakeUp) {
  testing::TempDir home;
  const fs::path file = home.path() / "mirvane/serve.json";
  fs::create_directories(file.parent_path());
  ChangeWatch watch(file, daemon::Fd());
  const auto began = Clock::now();
  const int woken = wake_ups_during(watch, [&] {
    for (int i = 0; i < 3000; ++i) {
      testing::write_file(file.string() + ".tmp", "{}");
      fs::rename(file.string() + ".tmp", file);
    }
  });
  const auto pauses = (Clock::now() - began) / change_look_pause;
  EXPECT_GE(woken, 1);
  EXPECT_LE(woken, pauses + 2) << "over " << pauses << " look pauses";
}

TEST(ChangeWatch, WakesWhenTheStateFileIsRemoved) {
  testing::TempDir home;
  const fs::path file = home.path() / "mirvane/serve.json";
  fs::create_directories(file.parent_path());
  testing::write_file(file, "{}");
  ChangeWatch watch(file, daemon::Fd());
  EXPECT_LT(wait_while(watch, [&] { fs::remove(file); }), 10s);
}

TEST(ChangeWatch, WithoutNoticesAWaitLastsItsLimit) {
  testing::TempDir home;
  ChangeWatch watch(home.path() / "serve.json", daemon::Fd());
  const auto began = Clock::now();
  watch.wait(200ms);
  EXPECT_GE(Clock::now() - began, 200ms);
}

}  // namespace
}  // namespace mirvane
