// The waiting attempt wakes when the server writes its state or ends, not only at its poll.
#include <gtest/gtest.h>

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

TEST(ChangeWatch, WithoutNoticesAWaitLastsItsLimit) {
  testing::TempDir home;
  ChangeWatch watch(home.path() / "serve.json", daemon::Fd());
  const auto began = Clock::now();
  watch.wait(200ms);
  EXPECT_GE(Clock::now() - began, 200ms);
}

}  // namespace
}  // namespace mirvane
