// The guardian: its messages, and a real guardian process that is stopped or killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "guardian.hpp"
#include "supervision_fixture.hpp"

namespace mirvane {
namespace {

using guardian::parse_message;
using testing::read_record;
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

char state_of(pid_t pid) {
  const std::string stat = testing::read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : '?';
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

  // Stopped before it is told anything: kill() returns before the guardian has stopped, and
  // a guardian that still reads a message or two after the first was dropped is heard again,
  // so the drop would rightly be said twice.
  ::kill(*first, SIGSTOP);
  ASSERT_TRUE(testing::eventually([&] { return state_of(*first) == 'T'; }));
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

// When the program is gone, the guardian interrupts the server's whole process group, not
// only its leader: the signal recorder leaves a child in its group, as a server may.
TEST_F(Supervision, AGuardianInterruptsTheServersWholeGroup) {
  const std::filesystem::path record = home_.path() / "signals";
  Started server = record_signals(record, "", {daemon::Launcher::Kind::Native, "/x"});
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
  daemon::Fd program_end(ends[0]), guardian_end(ends[1]);
  // The guardian as it is started again: the program in guardian mode, its link descriptor 3.
  auto started = Child::spawn({PROGRAM, {std::string(guardian::mode_switch)}}, {},
                              /*new_group=*/false, &guardian_end);
  ASSERT_TRUE(std::holds_alternative<Child>(started));
  Child& guard = std::get<Child>(started);
  guardian_end.close();
  const std::string watch = "+" + std::to_string(server.child.pid()) + "\n";
  ASSERT_EQ(::send(program_end.get(), watch.data(), watch.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(watch.size()));
  program_end.close();  // as when the program dies

  ASSERT_TRUE(testing::eventually([&] { return guard.reap(Child::Wait::IfEnded).has_value(); }));
  const testing::Recorded seen = read_record(record);
  EXPECT_EQ(seen.child_interrupts, 1);
  EXPECT_EQ(seen.grandchild_interrupts, 1) << "the server's child was interrupted too";
  EXPECT_EQ(log(), (std::vector<std::string>{
                       "Mirvane ended without stopping the tarnix serve it started: stopping it",
                       "stopped the tarnix serve this app started"}));
  EXPECT_TRUE(server.child.reap(Child::Wait::IfEnded)) << "it ended on the interrupt";
}

}  // namespace
}  // namespace mirvane
