// The guardian: its messages, and a real guardian process that is stopped or killed.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "guardian.hpp"
#include "supervision_fixture.hpp"

namespace mirvane {
namespace {

using guardian::parse_message;
using testing::Supervision;

TEST(GuardianMessage, OnlyAPlainGroupAfterThePlusOrMinus) {
  struct Row {
    std::string text;
    std::optional<std::pair<bool, pid_t>> message;
  };
  const Row rows[] = {
      {"+1234\n", std::pair(true, 1234)},
      {"-1234\n", std::pair(false, 1234)},
      {"+2", std::pair(true, 2)},
      {"+2147483647\n", std::pair(true, 2147483647)},
      {"+2147483648\n", std::nullopt},
      {"+99999999999999999999999\n", std::nullopt},  // out of range: once an exception
      {"+1\n", std::nullopt},                        // init, never a server's group
      {"+0\n", std::nullopt},
      {"+-5\n", std::nullopt},
      {"++5\n", std::nullopt},
      {"+ 5\n", std::nullopt},
      {"+5 \n", std::nullopt},
      {"+5\n\n", std::nullopt},
      {"+\n", std::nullopt},
      {"", std::nullopt},
      {"*5\n", std::nullopt},
      {"(mirvane-desktop:4242): Gtk-WARNING **: cannot open display\n", std::nullopt},
      {"Mirvane window: cannot open a display\n", std::nullopt},
  };
  for (const Row& row : rows) {
    const auto message = parse_message(row.text);
    ASSERT_EQ(message.has_value(), row.message.has_value()) << row.text;
    if (message) {
      EXPECT_EQ(message->watch, row.message->first) << row.text;
      EXPECT_EQ(message->group, row.message->second) << row.text;
    }
  }
}

std::string name_of(pid_t pid) {
  std::string name = testing::read_file("/proc/" + std::to_string(pid) + "/comm");
  return name.substr(0, name.find('\n'));
}

// A stopped guardian reads nothing: telling it never blocks, and says so once in the log. A
// killed guardian is noticed and started again (the program itself, in guardian mode).
TEST_F(Supervision, AStoppedOrKilledGuardianNeitherWedgesNorIsLost) {
  // A real group, so that the guardian this test leaves behind stops nothing of anyone else's.
  auto sleeper = Child::spawn({"/bin/sleep", {"60"}}, {}, true);
  Child& group = std::get<Child>(sleeper);
  struct EndGroup {
    Child& child;
    ~EndGroup() {
      child.signal_group(SIGKILL);
      child.reap(Child::Wait::UntilEnded);
    }
  } end_group{group};

  ASSERT_TRUE(guardian::start(PROGRAM));
  const auto first = guardian::process();
  ASSERT_TRUE(first);
  ASSERT_TRUE(testing::eventually([&] { return name_of(*first) == "mirvane-guard"; }));

  ::kill(*first, SIGSTOP);
  std::atomic<bool> done = false;
  std::thread([&done, pid = group.pid()] {
    for (int i = 0; i < 3000; ++i) {
      guardian::watch(pid);
      guardian::forget(pid);
    }
    done = true;
  }).detach();
  const bool finished = testing::eventually([&] { return done.load(); });
  ::kill(*first, SIGCONT);  // a blocked teller goes on once the guardian reads again
  ASSERT_TRUE(testing::eventually([&] { return done.load(); }));
  ASSERT_TRUE(finished) << "telling a stopped guardian blocked";
  const auto lines = log();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "could not tell the guardian about tarnix serve (group " +
                          std::to_string(group.pid()) +
                          "): Resource temporarily unavailable (os error 11)");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), lines[0]), 1) << "said once";

  guardian::watch(group.pid());
  ::kill(*first, SIGKILL);
  ASSERT_TRUE(testing::eventually([&] {
    const auto now = guardian::process();
    return now && *now != *first && name_of(*now) == "mirvane-guard";
  }));
  EXPECT_EQ(log().back(), "the guardian ended: starting it again");
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(*first))) << "collected";
  guardian::forget(group.pid());
}

}  // namespace
}  // namespace mirvane
