// How the end of a child process and an OS error are put into words.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "child.hpp"

namespace mirvane {
namespace {

TEST(ExitStatusText, Forms) {
  struct Row {
    int wait_status;
    std::string text;
  };
  const Row rows[] = {
      {0, "exit status: 0"},
      {1 << 8, "exit status: 1"},
      {255 << 8, "exit status: 255"},
      {SIGKILL, "signal: 9 (SIGKILL)"},
      {SIGTERM, "signal: 15 (SIGTERM)"},
      {SIGINT, "signal: 2 (SIGINT)"},
      {SIGSEGV | 0x80, "signal: 11 (SIGSEGV) (core dumped)"},
      {SIGRTMIN + 1, "signal: " + std::to_string(SIGRTMIN + 1)},
  };
  for (const Row& row : rows) EXPECT_EQ(exit_status_text(row.wait_status), row.text);
  // And from a real process ended by a signal.
  const auto killed = std::get<Finished>(run_to_end({"/bin/sh", {"-c", "kill -9 $$"}}, {}));
  EXPECT_EQ(exit_status_text(killed.wait_status), "signal: 9 (SIGKILL)");
}

TEST(OsErrorText, Forms) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
}

// Input cannot be piped: asking for it is a failed start, never a child that quietly shares
// this program's input.
TEST(ChildSpawn, PipedInputIsRefused) {
  const auto started = Child::spawn({"/bin/sh", {"-c", "exit 0"}}, {.in = Stream::Pipe}, true);
  ASSERT_TRUE(std::holds_alternative<int>(started));
  EXPECT_EQ(std::get<int>(started), EINVAL);
}

// A process may end between finding its /proc entry and reading it: looking at a group whose
// processes come and go must neither fail nor lose sight of the group.
TEST(ProcessGroupAlive, WhileItsProcessesComeAndGo) {
  auto started =
      Child::spawn({"/bin/sh", {"-c", "while :; do /bin/true & /bin/true; done"}}, {}, true);
  Child& churn = std::get<Child>(started);
  struct EndGroup {  // however the test ends
    Child& child;
    ~EndGroup() {
      child.signal_group(SIGKILL);
      child.reap(Child::Wait::UntilEnded);
    }
  } end_group{churn};
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < until) {
    bool alive = false;
    ASSERT_NO_THROW(alive = process_group_alive(churn.pid()));
    ASSERT_TRUE(alive);
  }
}

// A process that has ended is no longer a member, even before anyone collects it: a stop
// that counted the zombie would wait out its whole grace for nothing.
TEST(ProcessGroupAlive, AMemberThatEndedUnreapedIsNotLive) {
  // The shell starts /bin/true, then becomes sleep, which never collects it.
  auto started = Child::spawn({"/bin/sh", {"-c", "/bin/true & exec /bin/sleep 60"}}, {}, true);
  Child& leader = std::get<Child>(started);
  struct EndGroup {
    Child& child;
    ~EndGroup() {
      child.signal_group(SIGKILL);
      child.reap(Child::Wait::UntilEnded);
    }
  } end_group{leader};
  const auto zombie_in_group = [&] {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
      std::istringstream fields(line.substr(line.rfind(')') + 1));
      std::string state;
      pid_t parent = 0, group = 0;
      if (fields >> state >> parent >> group && state == "Z" && group == leader.pid()) return true;
    }
    return false;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!zombie_in_group() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(zombie_in_group()) << "the fixture: an ended member nobody collected";
  EXPECT_FALSE(leader.group_has_others());
  EXPECT_TRUE(process_group_alive(leader.pid())) << "the leader still runs";

  leader.signal(SIGKILL);  // a zombie itself now, until it is reaped below
  while (!leader.has_ended()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(process_group_alive(leader.pid()));
}

}  // namespace
}  // namespace mirvane
