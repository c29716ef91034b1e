// Starting and stopping the server with real processes: natively and through a fake wsl.exe.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <thread>

#include "daemon/health.hpp"
#include "server_process.hpp"
#include "server_state.hpp"
#include "supervision_fixture.hpp"

namespace mirvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using daemon::Launcher;
using testing::read_record;
using testing::Recorded;
using testing::Supervision;

TEST(PidLine, OnlyAPlainUnsigned32BitNumber) {
  struct Row {
    std::string line;
    std::optional<std::uint32_t> pid;
  };
  const Row rows[] = {
      {"4242\n", 4242},
      {"  4242 \t\r\n", 4242},
      {"+17\n", 17},
      {"0", 0},
      {"4294967295\n", 4294967295u},
      {"4294967296\n", std::nullopt},
      {"-1\n", std::nullopt},
      {"abc\n", std::nullopt},
      {"+\n", std::nullopt},
      {"\n", std::nullopt},
      {"", std::nullopt},
      {"12 34\n", std::nullopt},
      {"++1", std::nullopt},
      {"0x10", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(parse_pid_line(row.line), row.pid) << row.line;
}

// A started server holds its standard streams and nothing else of this program's, even what a
// library opened without close-on-exec.
TEST_F(Supervision, AStartedServerHoldsOnlyItsStandardStreams) {
  const testing::InheritableDescriptor leaky;
  ASSERT_GE(leaky.fd, 3);
  const fs::path tool = bin_.path() / "tarnix";
  testing::write_file(tool, "#!/bin/sh\nexec /bin/sleep 60\n");
  fs::permissions(tool, fs::perms::owner_all);
  auto result = spawn({Launcher::Kind::Native, tool});
  ASSERT_TRUE(std::holds_alternative<Started>(result));
  Started& started = std::get<Started>(result);
  EXPECT_EQ(testing::descriptors_once_running(started.child.pid(), "sleep"),
            (std::vector<int>{0, 1, 2}));
  stop(std::move(started));
}

TEST_F(Supervision, StopInterruptsTheWholeGroupOnce) {
  const fs::path record = home_.path() / "signals";
  Started started = record_signals(record, "", {Launcher::Kind::Native, "/x"});
  const pid_t pid = started.child.pid();
  const pid_t grandchild = read_record(record).grandchild;

  stop(std::move(started));

  const Recorded seen = read_record(record);
  EXPECT_EQ(seen.child_interrupts, 1);
  EXPECT_EQ(seen.grandchild_interrupts, 1);
  EXPECT_EQ(log(), std::vector<std::string>{"stopped the tarnix serve this app started"});
  EXPECT_FALSE(testing::process_alive(pid));
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid))) << "the child was collected";
  EXPECT_TRUE(testing::eventually([&] { return !testing::process_alive(grandchild); }));
}

// Nothing of the server's process group outlives a stop: neither a server that ignores the
// interrupt nor a process it leaves behind when it ends.
TEST_F(Supervision, StopKillsTheWholeGroupAfterTheGrace) {
  for (const char* mode : {"ignore", "orphan"}) {
    SCOPED_TRACE(mode);
    const fs::path record = home_.path() / (std::string("signals-") + mode);
    Started started = record_signals(record, mode, {Launcher::Kind::Native, "/x"});
    const pid_t pid = started.child.pid();
    const pid_t grandchild = read_record(record).grandchild;

    stop(std::move(started));

    EXPECT_EQ(log().back(), "killed the tarnix serve this app started after 5 seconds");
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid))) << "killed and collected";
    EXPECT_TRUE(testing::eventually([&] { return !testing::process_alive(grandchild); }))
        << "the kill reaches the whole group";
  }
}

TEST_F(Supervision, StopOfAChildThatHasAlreadyEnded) {
  auto child = Child::spawn({"/bin/sh", {"-c", "exit 3"}}, {}, true);
  const pid_t pid = std::get<Child>(child).pid();
  ASSERT_TRUE(testing::eventually([&] { return !testing::process_alive(pid); }));  // a zombie now
  stop(Started{
      {Launcher::Kind::Native, "/bin/sh"}, std::move(std::get<Child>(child)), std::nullopt});
  EXPECT_EQ(log(), std::vector<std::string>{"stopped the tarnix serve this app started"});
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
}

TEST_F(Supervision, WslStartReadsThePidLineAndStopsInsideWsl) {
  standin_on_path();
  const fs::path signals = home_.path() / "wsl-signals";
  set("FAKE_WSL_SIGNAL_LOG", signals.string());
  set("TARNIX_STANDIN_PID_FILE", (home_.path() / "server.pid").string());
  const Launcher wsl{Launcher::Kind::Wsl, testing::fixtures / "wsl.exe"};

  auto result = spawn(wsl);
  ASSERT_TRUE(std::holds_alternative<Started>(result));
  Started& started = std::get<Started>(result);
  const auto server_pid = pid_from(home_.path() / "server.pid");
  ASSERT_TRUE(server_pid);
  EXPECT_EQ(started.wsl_pid, static_cast<std::uint32_t>(*server_pid));
  EXPECT_EQ(started.launcher, wsl);
  // Read through WSL while it runs: the drain keeps its output flowing.
  ASSERT_TRUE(
      testing::eventually([&] { return read_state(wsl, daemon::Env{}).state.has_value(); }));
  const auto state = read_state(wsl, daemon::Env{}).state;
  EXPECT_TRUE(daemon::healthy(state->port, state->token, 800ms));

  const pid_t wsl_process = started.child.pid();
  stop(std::move(std::get<Started>(result)));

  EXPECT_EQ(log(), std::vector<std::string>{"stopped the tarnix serve this app started"});
  EXPECT_EQ(testing::read_file(signals), "") << "no signal to the wsl.exe process group";
  EXPECT_FALSE(testing::process_alive(*server_pid));
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(wsl_process)));
}

// A wsl.exe that hangs on the stop request is stopped in time, and the server's group is
// killed after the grace as for any server that does not stop.
TEST_F(Supervision, AWslStopRequestThatDoesNotEndIsStopped) {
  standin_on_path();
  set("TARNIX_STANDIN_PID_FILE", (home_.path() / "server.pid").string());
  auto result = spawn({Launcher::Kind::Wsl, testing::fixtures / "wsl.exe"});
  ASSERT_TRUE(std::holds_alternative<Started>(result));
  const auto server_pid = pid_from(home_.path() / "server.pid");
  ASSERT_TRUE(server_pid);
  ASSERT_TRUE(std::get<Started>(result).wsl_pid);

  const fs::path hung = home_.path() / "hung-wsl.pid";
  set("FAKE_WSL_HANG", hung.string());  // only the stop request's wsl.exe starts after this
  stop(std::move(std::get<Started>(result)));

  const auto lines = log();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "stopping tarnix serve inside WSL took over 5 seconds: stopped wsl.exe");
  EXPECT_EQ(lines[1], "killed the tarnix serve this app started after 5 seconds");
  const auto hung_pid = pid_from(hung);
  ASSERT_TRUE(hung_pid);
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(*hung_pid))) << "killed and collected";
  EXPECT_TRUE(testing::eventually([&] { return !testing::process_alive(*server_pid); }));
}

TEST_F(Supervision, WslStopWithoutAPidInterruptsTheGroup) {
  const fs::path signals = home_.path() / "wsl-signals";
  const fs::path record = home_.path() / "signals";
  set("FAKE_WSL_SIGNAL_LOG", signals.string());
  Started started =
      record_signals(record, "", {Launcher::Kind::Wsl, testing::fixtures / "wsl.exe"}, {"-e"});
  stop(std::move(started));
  EXPECT_EQ(read_record(record).child_interrupts, 1);
  EXPECT_EQ(testing::read_file(signals), "wsl.exe got SIGINT\n");
  EXPECT_EQ(log(), std::vector<std::string>{"stopped the tarnix serve this app started"});
}

TEST_F(Supervision, AWslProbeThatDoesNotEndIsStopped) {
  const fs::path pid_file = home_.path() / "wsl.pid";
  set("FAKE_WSL_HANG", pid_file.string());
  EXPECT_FALSE(wsl_has_tarnix(testing::fixtures / "wsl.exe"));
  EXPECT_EQ(log(), std::vector<std::string>{
                       "looking for tarnix inside WSL took over 5 seconds: stopped wsl.exe"});
  const auto pid = pid_from(pid_file);
  ASSERT_TRUE(pid);
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(*pid))) << "killed and collected";
}

TEST_F(Supervision, WslFirstLineThatIsNotAPid) {
  // A wsl.exe whose first line is noise: the start still counts, with no pid.
  testing::write_file(bin_.path() / "noisy-wsl.exe",
                      "#!/bin/sh\necho 'Welcome to WSL'\nexec sleep 60\n");
  ::chmod((bin_.path() / "noisy-wsl.exe").c_str(), 0755);
  auto result = spawn({Launcher::Kind::Wsl, bin_.path() / "noisy-wsl.exe"});
  ASSERT_TRUE(std::holds_alternative<Started>(result));
  EXPECT_EQ(std::get<Started>(result).wsl_pid, std::nullopt);
  stop(std::move(std::get<Started>(result)));
  EXPECT_EQ(log(), std::vector<std::string>{"stopped the tarnix serve this app started"});
}

// A server's output is read as it comes, so a chatty server never waits on a full pipe, and
// only its last lines are kept, bounded whatever it writes: lines or one endless line.
TEST_F(Supervision, ServerOutputIsKeptBoundedAndNeverBlocksTheServer) {
  struct Row {
    const char* name;
    const char* script;
    const char* last;
  };
  const Row rows[] = {
      {"many lines on both streams",
       "i=0; while [ $i -lt 3000 ]; do echo \"out $i\"; echo \"err $i\" >&2; i=$((i+1)); done; "
       "echo 'the end' >&2",
       "the end"},
      {"one endless line", "head -c 3000000 /dev/zero | tr '\\0' x; echo; echo done", "done"},
  };
  for (const Row& row : rows) {
    const fs::path tool = bin_.path() / (std::string("chatty-") + std::to_string(&row - rows));
    testing::write_file(tool, std::string("#!/bin/sh\n") + row.script + "\n");
    ::chmod(tool.c_str(), 0755);
    auto result = spawn({Launcher::Kind::Native, tool});
    ASSERT_TRUE(std::holds_alternative<Started>(result)) << row.name;
    Started& started = std::get<Started>(result);
    EXPECT_TRUE(testing::eventually([&] { return started.child.has_ended(); }))
        << row.name << ": the server was held up by its own output";
    const auto lines = started.output->lines(std::chrono::seconds(20));
    ASSERT_FALSE(lines.empty()) << row.name;
    EXPECT_EQ(lines.back(), row.last) << row.name;
    EXPECT_LE(lines.size(), ServerOutput::max_lines) << row.name;
    std::size_t bytes = 0;
    for (const std::string& line : lines) bytes += line.size();
    EXPECT_LE(bytes, ServerOutput::max_bytes) << row.name;
    stop(std::move(started));
  }
}

// A created server is held before it runs, so that the guardian can be told its group
// first: let go, it runs; when this program ends before letting it go, it never runs.
TEST_F(Supervision, ACreatedServerRunsOnlyOnceLetGo) {
  const fs::path ran = home_.path() / "ran";
  const fs::path tool = bin_.path() / "server";
  testing::write_file(tool, "#!/bin/sh\necho \"$@\" > \"" + ran.string() + "\"\nexit 4\n");
  ::chmod(tool.c_str(), 0755);

  for (const bool let_go : {false, true}) {
    SCOPED_TRACE(let_go ? "let go" : "dropped");
    auto result = create_server({Launcher::Kind::Native, tool});
    ASSERT_TRUE(std::holds_alternative<Created>(result));
    Created& created = std::get<Created>(result);
    if (let_go) {
      EXPECT_EQ(let_run(std::move(created.release)), std::nullopt);
    } else {
      created.release.gate.close();  // as when this program dies
    }
    const auto status = created.started.child.reap(Child::Wait::UntilEnded);
    ASSERT_TRUE(status);
    EXPECT_EQ(WEXITSTATUS(*status), let_go ? 4 : 125);
    EXPECT_EQ(testing::read_file(ran), let_go ? "serve --port 0\n" : "");
  }
}

std::size_t entries_in(const fs::path& folder) {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// A server that leaves a detached process holding its output open (a launcher running a
// helper with setsid ... &): once the server has ended, its output is read a little longer
// and then let go, so no reader thread and no descriptor outlives the start.
TEST_F(Supervision, OutputHeldOpenByADetachedProcessIsLetGo) {
  const fs::path helper_pid = home_.path() / "helper.pid";
  const fs::path tool = bin_.path() / "launcher";
  testing::write_file(tool, "#!/bin/sh\necho starting\nsetsid sh -c 'echo $$ > \"" +
                                helper_pid.string() +
                                "\"; exec sleep 60' &\necho 'launcher done'\nexit 3\n");
  ::chmod(tool.c_str(), 0755);
  // TSan's runtime starts a thread of its own with the first thread a test makes: made first.
  std::thread([] {}).join();
  const std::size_t threads = entries_in("/proc/self/task");
  const std::size_t fds = entries_in("/proc/self/fd");

  for (int round = 0; round < 3; ++round) {
    auto result = spawn({Launcher::Kind::Native, tool});
    ASSERT_TRUE(std::holds_alternative<Started>(result));
    Started& started = std::get<Started>(result);
    const auto helper = pid_from(helper_pid);
    ASSERT_TRUE(helper);
    ASSERT_TRUE(testing::eventually([&] { return started.child.has_ended(); }));
    const auto lines = started.output->lines(std::chrono::seconds(20));
    EXPECT_EQ(lines, (std::vector<std::string>{"starting", "launcher done"}));
    stop(std::move(started));
    EXPECT_TRUE(testing::eventually([&] {
      return entries_in("/proc/self/task") == threads && entries_in("/proc/self/fd") == fds;
    })) << "threads "
        << entries_in("/proc/self/task") << " (was " << threads << "), fds "
        << entries_in("/proc/self/fd") << " (was " << fds << ")";
    ::kill(*helper, SIGKILL);  // outside the server's group: no stop reaches it
    fs::remove(helper_pid);
  }
}

}  // namespace
}  // namespace mirvane
