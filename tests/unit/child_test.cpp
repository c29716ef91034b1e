// How the end of a child process and an OS error are put into words.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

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

}  // namespace
}  // namespace mirvane
