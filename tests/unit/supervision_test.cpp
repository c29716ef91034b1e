// Starting, watching and stopping the server with real processes, and the connection sequence
// against the stand-in server with a recording window.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <regex>
#include <thread>

#include "bridge.hpp"
#include "connect.hpp"
#include "daemon/logging.hpp"
#include "lifecycle.hpp"
#include "test_support.hpp"

namespace mirvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using daemon::Launcher;
using testing::RecordingApp;
using testing::ScopedEnv;
using testing::TempDir;

// wait_status uses the raw waitpid encoding. An exit code sits in bits 8 to 15 (1 << 8 is exit 1),
// and a signal number sits in the low 7 bits, with 0x80 marking a core dump. Standard signals get
// a name; a real-time one shows only its number.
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

// The text is the system's error message followed by the number in "(os error N)".
TEST(OsErrorText, Forms) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
}

// Whitespace around the number, including a carriage return, is trimmed, and one leading plus is
// allowed. 0 through 4294967295 (2^32 - 1) parse. 4294967296 overflows and is refused, as are a
// minus, inner spaces, a sign alone, a doubled plus and hex.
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

// A temporary home and a fixed search path for every test of the sequence.
class Supervision : public ::testing::Test {
 protected:
  // Unsets these variables for the test, so the tool lookup sees only what each test sets with
  // `set`.
  Supervision() {
    for (const char* name : {"MIRVANE_TARNIX", "UV_TOOL_BIN_DIR", "UV_TOOL_DIR", "XDG_BIN_HOME",
                             "XDG_DATA_HOME", "APPDATA", "SystemRoot", "USERPROFILE"})
      scoped_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    // The folder put first on PATH must exist before anything is linked into it.
    fs::create_directories(bin_.path());
  }

  // Each override is kept in `scoped_` for the life of the test.
  void set(const std::string& name, const std::string& value) {
    scoped_.push_back(std::make_unique<ScopedEnv>(name, value));
  }
  std::vector<std::string> log() { return testing::log_messages(home_.path()); }
  fs::path state_file() const { return home_.path() / ".config/mirvane/serve.json"; }
  // Gives nullopt when the file is missing or does not parse.
  std::optional<daemon::ServeState> state() {
    return daemon::parse_state(testing::read_file(state_file()));
  }
  // Puts the stand-in on the search path as "tarnix" (the WSL launch script looks for it there).
  void standin_on_path() { fs::create_symlink(testing::standin, bin_.path() / "tarnix"); }

  // Stops whatever the test left in the started slot, so no server outlives the test.
  // Starts the signal recorder as a started server (through `prefix`, e.g. wsl.exe -e) and
  // waits until it and its grandchild run; the grandchild is checked at teardown too.
  Started record_signals(const fs::path& file, const char* mode, Launcher launcher,
                         std::vector<std::string> prefix = {});

  // Also fails a test that left any process it knows of running.
  void TearDown() override {
    // lock() returns a temporary that is released at the end of this statement, so stop runs
    // without holding the slot's lock.
    auto server = std::exchange(app_->shell().started.lock()->server, std::nullopt);
    if (server) {
      const pid_t pid = server->child.pid();
      // stop must both end and reap the server, so its pid is no longer alive afterwards.
      stop(std::move(*server));
      EXPECT_FALSE(testing::process_alive(pid));
    }
    // Each pid gathered by pid_from or record_signals gets 2 seconds to end. One still running
    // fails the test and is then killed so it does not outlive it.
    for (pid_t pid : spawned_) {
      if (testing::eventually([&] { return !testing::process_alive(pid); }, 2s)) continue;
      ADD_FAILURE() << "process " << pid << " was left running";
      ::kill(pid, SIGKILL);
    }
  }

  // Waits for the file to hold something, parses it as a pid and adds it to the teardown check.
  // Gives nullopt if nothing is ever written.
  std::optional<pid_t> pid_from(const fs::path& file) {
    if (!testing::eventually([&] { return !testing::read_file(file).empty(); }))
      return std::nullopt;
    const pid_t pid = std::stoi(testing::read_file(file));
    spawned_.push_back(pid);
    return pid;
  }

  // These come before the ScopedEnv members that use their paths, since members start in
  // declaration order.
  TempDir home_;
  TempDir bin_;
  std::vector<std::unique_ptr<ScopedEnv>> scoped_;
  ScopedEnv home_env_{"HOME", home_.path().string()};
  ScopedEnv path_env_{"PATH", bin_.path().string() + ":/usr/bin:/bin"};
  // Shared because connect takes the app by shared pointer. RecordingApp keeps the window requests
  // for the checks.
  std::shared_ptr<RecordingApp> app_ = std::make_shared<RecordingApp>();
  std::vector<pid_t> spawned_;
};

// Searching goes on after the inserted text, so a replacement is never scanned again. For example,
// "a {tool} b {tool}" gets both placeholders replaced in one pass.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

// One outcome of the sequence: its set-up and the exact log lines and window requests, in order.
// {tool} is the tool path, {url} the started server's address and {masked} the same, redacted.
struct Outcome {
  const char* name;
  // None leaves MIRVANE_TARNIX unset. StandIn points it at the server program, and NotExecutable
  // at a script that has no execute bit.
  enum class Tool { None, StandIn, NotExecutable } tool;
  // Extra variables set before connect, to change how the server behaves.
  std::vector<std::pair<std::string, std::string>> environment;
  // When true, a state file naming a closed port with token "stale" is written before connect.
  bool stale_state;
  std::vector<std::string> log;
  std::vector<std::string> requests;
  // Whether the started slot holds a server after connect.
  bool server_recorded;
};

// Lets gtest print a row by its name instead of its raw bytes.
void PrintTo(const Outcome& o, std::ostream* out) {
  *out << o.name;
}

class ConnectOutcome : public Supervision, public ::testing::WithParamInterface<Outcome> {};

TEST_P(ConnectOutcome, LogsAndShowsExactly) {
  const Outcome& outcome = GetParam();
  std::string tool;
  if (outcome.tool == Outcome::Tool::StandIn) tool = testing::standin.string();
  if (outcome.tool == Outcome::Tool::NotExecutable) {
    // With mode 0644 the tool is still found, since exists ignores the execute bit, but starting
    // it fails with EACCES, as the start_error row expects.
    tool = (bin_.path() / "not-executable").string();
    testing::write_file(tool, "#!/bin/sh\n");
    ::chmod(tool.c_str(), 0644);
  }
  if (!tool.empty()) set("MIRVANE_TARNIX", tool);
  for (const auto& [name, value] : outcome.environment) set(name, value);
  if (outcome.stale_state) {
    // Nothing listens on this port, so the state file names a server that is gone.
    const std::uint16_t dead_port = testing::closed_port();
    testing::write_file(state_file(), R"({"port":)" + std::to_string(dead_port) +
                                          R"(,"token":"stale","url":"http://127.0.0.1:)" +
                                          std::to_string(dead_port) + R"(/?token=stale"})");
  }

  connect(app_);

  std::string url;
  // The url is empty when no new server wrote a state, and then {url} and {masked} expand to
  // nothing.
  if (auto current = state(); current && current->token != "stale") url = current->url;
  const auto expand = [&](std::vector<std::string> lines) {
    for (std::string& line : lines) {
      line = replace_all(line, "{tool}", tool);
      line = replace_all(line, "{masked}", daemon::redact(url));
      line = replace_all(line, "{url}", url);
    }
    return lines;
  };
  EXPECT_EQ(log(), expand(outcome.log));
  EXPECT_EQ(app_->requests(), expand(outcome.requests));
  EXPECT_EQ(app_->shell().started.lock()->server.has_value(), outcome.server_recorded);
  EXPECT_FALSE(app_->shell().connecting.load()) << "the flag is cleared on every path";
  // Only when a server ran: no logged line may contain its token, which is why the log shows only
  // the redacted address.
  if (!url.empty()) {
    for (const std::string& line : log()) {
      EXPECT_EQ(line.find(state()->token), std::string::npos) << "token in the log: " << line;
    }
  }
}

// Sent only before this app starts a server itself. It is absent when nothing is installed and
// when attaching.
const std::string waking = "eval window.qx && qx.waking();";

// stale_state shows a file for a dead port is not taken as a running server, so a new one starts.
// The 503 row waits the full 30 seconds and keeps the started server recorded; an early exit or a
// start error leaves the slot empty.
INSTANTIATE_TEST_SUITE_P(
    Sequence, ConnectOutcome,
    ::testing::Values(
        Outcome{
            "no_tool",
            Outcome::Tool::None,
            {},
            false,
            {"tarnix: None", "Mirvane is not installed: showing the install command"},
            {R"(eval window.qx && qx.install("curl -fsSL https://get.brinvoss.com/tarnix/install.sh | sh");)"},
            false},
        Outcome{"start_and_answer",
                Outcome::Tool::StandIn,
                {},
                false,
                {"tarnix: Some(Native(\"{tool}\"))", "started tarnix serve", "loading {masked}"},
                {waking, "navigate {url}"},
                true},
        Outcome{"answer_sent_one_byte_at_a_time",
                Outcome::Tool::StandIn,
                {{"TARNIX_STANDIN_HEALTH_BYTEWISE", "1"}},
                false,
                {"tarnix: Some(Native(\"{tool}\"))", "started tarnix serve", "loading {masked}"},
                {waking, "navigate {url}"},
                true},
        Outcome{"stale_state_file_for_a_dead_port",
                Outcome::Tool::StandIn,
                {{"TARNIX_STANDIN_DELAY", "1"}},
                true,
                {"tarnix: Some(Native(\"{tool}\"))", "started tarnix serve", "loading {masked}"},
                {waking, "navigate {url}"},
                true},
        Outcome{
            "start_error",
            Outcome::Tool::NotExecutable,
            {},
            false,
            {"tarnix: Some(Native(\"{tool}\"))",
             "could not start tarnix serve: Permission denied (os error 13)"},
            {waking,
             R"x(eval window.qx && qx.failed("Could not start tarnix serve with Native(\"{tool}\"): Permission denied (os error 13)");)x"},
            false},
        Outcome{"early_exit",
                Outcome::Tool::StandIn,
                {{"TARNIX_STANDIN_EXIT", "1"}},
                false,
                {"tarnix: Some(Native(\"{tool}\"))", "started tarnix serve",
                 "tarnix serve exited early: exit status: 1"},
                {waking,
                 "eval window.qx && qx.failed(\"tarnix serve stopped as it started (exit status: "
                 "1). Run `tarnix "
                 "doctor` in a terminal to see why.\");"},
                false},
        Outcome{
            "unhealthy_server_times_out_after_30_seconds",
            Outcome::Tool::StandIn,
            {{"TARNIX_STANDIN_HEALTH_STATUS", "503"}},
            false,
            {"tarnix: Some(Native(\"{tool}\"))", "started tarnix serve",
             "tarnix serve did not answer within 30 seconds"},
            {waking,
             R"(eval window.qx && qx.failed("tarnix serve did not answer within 30 seconds.");)"},
            true}),
    [](const auto& info) { return std::string(info.param.name); });

// A server already running is attached to, not started again, and the app does not touch a server
// recorded in the slot.
TEST_F(Supervision, AttachesToARunningServerAndKeepsAnEarlierRecord) {
  set("TARNIX_STANDIN_PID_FILE", (home_.path() / "attached.pid").string());
  auto running = Child::spawn({testing::standin, {"serve", "--port", "0"}}, {}, true);
  ASSERT_TRUE(std::holds_alternative<Child>(running));
  Child& server = std::get<Child>(running);
  ASSERT_TRUE(testing::eventually([&] { return state().has_value(); }));
  const std::string url = state()->url;

  // A server recorded by an earlier attempt stays recorded: attaching never touches it.
  auto recorded = Child::spawn({"/bin/sleep", {"60"}}, {}, true);
  const pid_t recorded_pid = std::get<Child>(recorded).pid();
  // A sleeping process put in the slot as if an earlier attempt had started it.
  app_->shell().started.lock()->server = Started{
      {Launcher::Kind::Native, "/bin/sleep"}, std::move(std::get<Child>(recorded)), std::nullopt};

  set("MIRVANE_TARNIX", testing::standin.string());
  connect(app_);

  EXPECT_EQ(log(), (std::vector<std::string>{
                       "tarnix: Some(Native(\"" + testing::standin.string() + "\"))",
                       "attaching to a running tarnix serve", "loading " + daemon::redact(url)}));
  // Attaching sends no waking request, only the navigation.
  EXPECT_EQ(app_->requests(), std::vector<std::string>{"navigate " + url}) << "no waking";
  {
    auto slot = app_->shell().started.lock();
    ASSERT_TRUE(slot->server);
    // The slot still holds the sleeping process, not the attached server.
    EXPECT_EQ(slot->server->child.pid(), recorded_pid);
  }
  // Attaching leaves the running server alone, so the test stops it itself.
  EXPECT_TRUE(testing::process_alive(server.pid()));
  server.signal_group(SIGINT);
  server.wait();
}

// A server recorded by an earlier attempt is stopped on retry. The log order puts the stop after
// the tool lookup and before the install message.
TEST_F(Supervision, ARetryStopsTheServerOfTheLastAttemptFirst) {
  auto started = spawn({Launcher::Kind::Native, testing::standin});
  ASSERT_TRUE(std::holds_alternative<Started>(started));
  const pid_t old_pid = std::get<Started>(started).child.pid();
  app_->shell().started.lock()->server = std::move(std::get<Started>(started));

  connect(app_);  // no tool any more

  EXPECT_EQ(log(),
            (std::vector<std::string>{"tarnix: None", "stopped the tarnix serve this app started",
                                      "Mirvane is not installed: showing the install command"}));
  EXPECT_FALSE(testing::process_alive(old_pid));
  EXPECT_FALSE(app_->shell().started.lock()->server);
}

// With the flag already set, connect logs nothing, requests nothing and leaves the flag for the
// attempt that set it.
TEST_F(Supervision, ASecondAttemptWhileOneRunsReturnsAtOnce) {
  app_->shell().connecting = true;
  set("MIRVANE_TARNIX", testing::standin.string());
  connect(app_);
  EXPECT_TRUE(log().empty());
  EXPECT_TRUE(app_->requests().empty());
  EXPECT_TRUE(app_->shell().connecting.load()) << "the running attempt still owns the flag";
  EXPECT_FALSE(app_->shell().started.lock()->server);
}

TEST_F(Supervision, RetryDuringAWaitIsDropped) {
  set("MIRVANE_TARNIX", testing::standin.string());
  set("TARNIX_STANDIN_DELAY", "2");
  // The two-second delay keeps the first attempt waiting for the state file after it has recorded
  // its server.
  std::thread first([&] { connect(app_); });
  ASSERT_TRUE(
      testing::eventually([&] { return app_->shell().started.lock()->server.has_value(); }));
  // The slot already holds a server, so only one "started tarnix serve" line may appear.
  connect(app_);  // returns at once: the first attempt is waiting
  first.join();
  const auto lines = log();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "started tarnix serve"), 1);
  EXPECT_EQ(app_->requests().back().rfind("navigate http://127.0.0.1:", 0), 0u);
}

// After the exit event, connect starts nothing. The pid file never appearing shows the server
// program never ran.
TEST_F(Supervision, NoServerIsStartedOnceTheAppIsExiting) {
  set("MIRVANE_TARNIX", testing::standin.string());
  set("TARNIX_STANDIN_PID_FILE", (home_.path() / "never.pid").string());
  on_run_event(*app_, RunEvent::Exit);
  connect(app_);
  EXPECT_FALSE(app_->shell().started.lock()->server);
  EXPECT_FALSE(fs::exists(home_.path() / "never.pid"));
  EXPECT_FALSE(app_->shell().connecting.load());
  const auto lines = log();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "started tarnix serve"), 0);
}

// The Ready event does nothing. Exit with no started server only logs that the attached one keeps
// running, while a second app that started a server stops it and empties its slot.
TEST_F(Supervision, ExitLeavesAnAttachedServerAndStopsAStartedOne) {
  on_run_event(*app_, RunEvent::Ready);
  EXPECT_TRUE(log().empty()) << "only the exit event is acted on";
  on_run_event(*app_, RunEvent::Exit);
  EXPECT_EQ(log(), std::vector<std::string>{"leaving the attached tarnix serve running"});

  RecordingApp second;
  auto started = spawn({Launcher::Kind::Native, testing::standin});
  const pid_t pid = std::get<Started>(started).child.pid();
  second.shell().started.lock()->server = std::move(std::get<Started>(started));
  on_run_event(second, RunEvent::Exit);
  EXPECT_EQ(log().back(), "stopped the tarnix serve this app started");
  EXPECT_FALSE(testing::process_alive(pid));
  EXPECT_FALSE(second.shell().started.lock()->server);
}

// What each process of the signal recorder saw.
struct Recorded {
  // Pid of the recorder process itself; 0 until it has written it.
  pid_t child = 0;
  // Pid of the process the recorder starts, which shares its process group.
  pid_t grandchild = 0;
  int child_interrupts = 0;
  int grandchild_interrupts = 0;
};

// Reads the file as whitespace-separated name and value pairs, where "INT" counts one interrupt
// and any other value is a pid. For example, "child 100 grandchild 101 child INT" gives pids 100
// and 101 and one child interrupt.
Recorded read_record(const fs::path& file) {
  Recorded r;
  std::istringstream lines(testing::read_file(file));
  for (std::string a, b; lines >> a >> b;) {
    if (b == "INT")
      (a == "child" ? r.child_interrupts : r.grandchild_interrupts)++;
    else
      (a == "child" ? r.child : r.grandchild) = std::stoi(b);
  }
  return r;
}

// With a prefix, the command becomes the launcher's program followed by the prefix and the
// recorder's command line. For example, wsl.exe -e signal-recorder FILE MODE.
Started Supervision::record_signals(const fs::path& file, const char* mode, Launcher launcher,
                                    std::vector<std::string> prefix) {
  daemon::Command command{testing::fixtures / "signal-recorder", {file.string(), mode}};
  if (!prefix.empty()) {
    prefix.push_back(command.program.string());
    prefix.insert(prefix.end(), command.args.begin(), command.args.end());
    command = {launcher.path, prefix};
  }
  auto child = Child::spawn(command, {}, true);
  // No pid inside WSL is set, so stop has to fall back to signalling the group.
  Started started{std::move(launcher), std::move(std::get<Child>(child)), std::nullopt};
  EXPECT_TRUE(testing::eventually([&] {
    const Recorded r = read_record(file);
    return r.child && r.grandchild;
  }));
  // The grandchild is outside the started slot, so teardown checks it separately.
  spawned_.push_back(read_record(file).grandchild);
  return started;
}

// One SIGINT to the whole group must reach the child and the grandchild exactly once each, and the
// child must be reaped.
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

// In "ignore" mode the child ignores SIGINT. After 5 seconds stop kills the child alone, so the
// grandchild lives on until the test kills it.
TEST_F(Supervision, StopKillsOnlyTheChildWhenItIgnoresTheInterrupt) {
  const fs::path record = home_.path() / "signals";
  Started started = record_signals(record, "ignore", {Launcher::Kind::Native, "/x"});
  const pid_t pid = started.child.pid();
  const pid_t grandchild = read_record(record).grandchild;

  stop(std::move(started));

  EXPECT_EQ(log(),
            std::vector<std::string>{"killed the tarnix serve this app started after 5 seconds"});
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid))) << "killed and collected";
  EXPECT_TRUE(testing::process_alive(grandchild)) << "the kill goes to the child alone";
  ::kill(grandchild, SIGKILL);
  EXPECT_TRUE(testing::eventually([&] { return !testing::process_alive(grandchild); }));
}

// Stopping a child that has already exited still logs the stop and reaps it, so its /proc entry is
// gone afterwards.
TEST_F(Supervision, StopOfAChildThatHasAlreadyEnded) {
  auto child = Child::spawn({"/bin/sh", {"-c", "exit 3"}}, {}, true);
  const pid_t pid = std::get<Child>(child).pid();
  ASSERT_TRUE(testing::eventually([&] { return !testing::process_alive(pid); }));  // a zombie now
  stop(Started{
      {Launcher::Kind::Native, "/bin/sh"}, std::move(std::get<Child>(child)), std::nullopt});
  EXPECT_EQ(log(), std::vector<std::string>{"stopped the tarnix serve this app started"});
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
}

// The fake wsl.exe runs the server found on PATH as tarnix and prints the server's pid first.
// spawn must read that line into wsl_pid.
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
  // The pid line must match the pid the server wrote itself.
  EXPECT_EQ(started.wsl_pid, static_cast<std::uint32_t>(*server_pid));
  EXPECT_EQ(started.launcher, wsl);
  // Read through WSL while it runs: the drain keeps its output flowing.
  ASSERT_TRUE(testing::eventually([&] { return read_state(wsl, daemon::Env{}).has_value(); }));
  // An empty Env is enough, since the home comes from inside WSL.
  const auto state = read_state(wsl, daemon::Env{});
  EXPECT_TRUE(daemon::healthy(state->port, state->token, 800ms));

  const pid_t wsl_process = started.child.pid();
  stop(std::move(std::get<Started>(result)));

  EXPECT_EQ(log(), std::vector<std::string>{"stopped the tarnix serve this app started"});
  // With a pid known, stop ends the server inside WSL and sends nothing to the wsl.exe group.
  // wsl.exe is still reaped.
  EXPECT_EQ(testing::read_file(signals), "") << "no signal to the wsl.exe process group";
  EXPECT_FALSE(testing::process_alive(*server_pid));
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(wsl_process)));
}

// With no pid inside WSL, stop sends SIGINT to the group. The fake wsl.exe logs that it got it,
// and the recorder counts one interrupt.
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

TEST_F(Supervision, WslFirstLineThatIsNotAPid) {
  // A wsl.exe whose first line is noise: the start still counts, with no pid.
  testing::write_file(bin_.path() / "noisy-wsl.exe",
                      "#!/bin/sh\necho 'Welcome to WSL'\nexec sleep 60\n");
  ::chmod((bin_.path() / "noisy-wsl.exe").c_str(), 0755);
  // A first line that is not a pid leaves wsl_pid empty, but the start still counts and stop still
  // logs.
  auto result = spawn({Launcher::Kind::Wsl, bin_.path() / "noisy-wsl.exe"});
  ASSERT_TRUE(std::holds_alternative<Started>(result));
  EXPECT_EQ(std::get<Started>(result).wsl_pid, std::nullopt);
  stop(std::move(std::get<Started>(result)));
  EXPECT_EQ(log(), std::vector<std::string>{"stopped the tarnix serve this app started"});
}

}  // namespace
}  // namespace mirvane
