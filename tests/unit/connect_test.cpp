// The connection sequence against the stand-in server, with a recording window.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <thread>

#include "bridge.hpp"
#include "connect.hpp"
#include "daemon/fd.hpp"
#include "daemon/logging.hpp"
#include "daemon/utf8.hpp"
#include "log.hpp"
#include "supervision_fixture.hpp"

namespace mirvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using daemon::Launcher;
using testing::RecordingApp;
using testing::Supervision;
using testing::TempDir;

// Searching resumes after the inserted text, so a replacement that contains `from` is not scanned
// again. For example, "{x}" replaced by "a{x}" gives "a{x}" once, with no endless loop.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

// One outcome of the sequence: its set-up and the exact log lines and window requests, in order.
// {tool} is the tool path, {url} the started server's address and {masked} the same, redacted;
// {port} its port.
struct Outcome {
  // The test name comes from this field, both in the parameter-name lambda and in PrintTo.
  const char* name;
  // With None the test does not set MIRVANE_TARNIX itself, leaving it to `environment`.
  // NotExecutable writes a script without execute permission.
  enum class Tool { None, StandIn, NotExecutable } tool;
  // These are set after MIRVANE_TARNIX, so an entry here overrides the tool path; the override
  // cases rely on this.
  std::vector<std::pair<std::string, std::string>> environment;
  // When true, a state file names a closed port with the token "stale", so its server never
  // answers.
  bool stale_state;
  // These are the expected event lines, in order, with the "tarnix serve said:" lines excluded and
  // checked separately.
  std::vector<std::string> log;
  std::vector<std::string> requests;
  // This says whether the shell holds a started server's pid after connect returns.
  bool server_recorded;
  // How long the sequence waits before it gives up, when it does.
  std::optional<std::chrono::seconds> gives_up_after = std::nullopt;
  // Part of the last line the server wrote, as the log tells it when the start failed
  // ({said} is the whole line).
  const char* last_said = nullptr;
};

// Without this overload gtest would print the struct's bytes on failure; the name is enough.
void PrintTo(const Outcome& o, std::ostream* out) {
  *out << o.name;
}

// Each Outcome runs against Supervision's helpers: app_, bin_, set, state, state_file and log.
class ConnectOutcome : public Supervision, public ::testing::WithParamInterface<Outcome> {};

TEST_P(ConnectOutcome, LogsAndShowsExactly) {
  const Outcome& outcome = GetParam();
  std::string tool;
  if (outcome.tool == Outcome::Tool::StandIn) tool = testing::standin.string();
  if (outcome.tool == Outcome::Tool::NotExecutable) {
    tool = (bin_.path() / "not-executable").string();
    testing::write_file(tool, "#!/bin/sh\n");
    ::chmod(tool.c_str(), 0644);
  }
  // Set only when the outcome picked a tool; otherwise MIRVANE_TARNIX comes, if at all, from
  // `environment`.
  if (!tool.empty()) set("MIRVANE_TARNIX", tool);
  for (const auto& [name, value] : outcome.environment) set(name, value);
  if (outcome.stale_state) {
    const std::uint16_t dead_port = testing::closed_port();
    testing::write_file(state_file(), R"({"port":)" + std::to_string(dead_port) +
                                          R"(,"token":"stale","url":"http://127.0.0.1:)" +
                                          std::to_string(dead_port) + R"(/?token=stale"})");
  }

  const auto began = std::chrono::steady_clock::now();
  connect(app_);
  const auto took = std::chrono::steady_clock::now() - began;
  if (outcome.gives_up_after) {
    // Not a speed check: the limit itself must be the one the messages name.
    EXPECT_GE(took, *outcome.gives_up_after);
    // The 10-second slack allows for start-up and teardown around the wait itself.
    EXPECT_LT(took, *outcome.gives_up_after + 10s);
  }

  std::string url;
  // url stays empty when no server wrote a state file, so the {url}, {masked} and {port}
  // placeholders expand to nothing or are left alone.
  if (auto current = state(); current && current->token != "stale") url = current->url;
  // What the server said comes after the events, in lines of its own.
  std::vector<std::string> events, said;
  for (const std::string& line : log()) {
    constexpr std::string_view marker = "tarnix serve said: ";
    if (line.starts_with(marker)) {
      said.push_back(line.substr(marker.size()));
    } else {
      EXPECT_TRUE(said.empty()) << "an event after what the server said: " << line;
      events.push_back(line);
    }
  }
  // At most 20 of the server's last lines reach the log.
  EXPECT_LE(said.size(), 20u);
  if (outcome.last_said) {
    ASSERT_FALSE(said.empty());
    EXPECT_NE(said.back().find(outcome.last_said), std::string::npos) << said.back();
  } else {
    EXPECT_TRUE(said.empty());
  }
  const std::string last_said = said.empty() ? "" : json_string_literal(said.back());
  const auto expand = [&](std::vector<std::string> lines) {
    for (std::string& line : lines) {
      line = replace_all(line, "{tool}", tool);
      line = replace_all(line, "{masked}", daemon::redact(url));
      line = replace_all(line, "{url}", url);
      // The port is substituted only when a server state exists; the outcomes that use {port} are
      // the ones that start a server.
      if (!url.empty()) line = replace_all(line, "{port}", std::to_string(state()->port));
      if (!last_said.empty())
        line = replace_all(line, "{said}", last_said.substr(1, last_said.size() - 2));
    }
    return lines;
  };
  EXPECT_EQ(events, expand(outcome.log));
  EXPECT_EQ(app_->requests(), expand(outcome.requests));
  EXPECT_EQ(app_->shell().started.server_pid().has_value(), outcome.server_recorded);
  // Every outcome, success or failure, must leave the flag cleared, or a later retry would return
  // at once.
  EXPECT_FALSE(app_->shell().connecting.load()) << "the flag is cleared on every path";
  // Once a real server is up, its token must not appear in any log line, said lines included.
  if (!url.empty()) {
    for (const std::string& line : log()) {
      EXPECT_EQ(line.find(state()->token), std::string::npos) << "token in the log: " << line;
    }
  }
}

// This is the first request of every outcome that actually starts a server.
const std::string waking = "eval window.qx && qx.waking();";
const std::string cleared =
    "tarnix serve listens on port {port}: clearing what pages stored under other ports";

// unhealthy_server_times_out_after_30_seconds still records the server, because it was started and
// kept running; early_exit and start_error record none. Each case's name becomes its test name.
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
        Outcome{
            "override_names_no_file",
            Outcome::Tool::None,
            {{"MIRVANE_TARNIX", "/nonexistent/tarnix"}},
            false,
            {"MIRVANE_TARNIX is ignored: /nonexistent/tarnix: No such file or directory (os error "
             "2)",
             "tarnix: None", "Mirvane is not installed: showing the install command"},
            {R"(eval window.qx && qx.install("curl -fsSL https://get.brinvoss.com/tarnix/install.sh | sh");)"},
            false},
        Outcome{
            "override_names_a_folder",
            Outcome::Tool::None,
            {{"MIRVANE_TARNIX", "/"}},
            false,
            {"MIRVANE_TARNIX is ignored: /: a folder, not a file", "tarnix: None",
             "Mirvane is not installed: showing the install command"},
            {R"(eval window.qx && qx.install("curl -fsSL https://get.brinvoss.com/tarnix/install.sh | sh");)"},
            false},
        Outcome{"start_and_answer",
                Outcome::Tool::StandIn,
                {},
                false,
                {"tarnix: Some(Native(\"{tool}\"))", "started tarnix serve", cleared,
                 "loading {masked}"},
                {waking, "forget page data", "navigate {url}"},
                true},
        Outcome{"answer_sent_one_byte_at_a_time",
                Outcome::Tool::StandIn,
                {{"TARNIX_STANDIN_HEALTH_BYTEWISE", "1"}},
                false,
                {"tarnix: Some(Native(\"{tool}\"))", "started tarnix serve", cleared,
                 "loading {masked}"},
                {waking, "forget page data", "navigate {url}"},
                true},
        Outcome{"stale_state_file_for_a_dead_port",
                Outcome::Tool::StandIn,
                {{"TARNIX_STANDIN_DELAY", "1"}},
                true,
                {"tarnix: Some(Native(\"{tool}\"))", "started tarnix serve", cleared,
                 "loading {masked}"},
                {waking, "forget page data", "navigate {url}"},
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
                 "1). Run `{tool} doctor` in a terminal to see why.\\n{said}\");"},
                false,
                std::nullopt,
                "tarnix: exiting with status 1 (TARNIX_STANDIN_EXIT)"},
        Outcome{
            "unhealthy_server_times_out_after_30_seconds",
            Outcome::Tool::StandIn,
            {{"TARNIX_STANDIN_HEALTH_STATUS", "503"}},
            false,
            {"tarnix: Some(Native(\"{tool}\"))", "started tarnix serve",
             "tarnix serve did not answer within 30 seconds"},
            {waking,
             R"(eval window.qx && qx.failed("tarnix serve did not answer within 30 seconds.\n{said}");)"},
            true,
            30s,
            R"("GET /api/health HTTP/1.0" 503 )"}),
    [](const auto& info) { return std::string(info.param.name); });

// A healthy server already running is attached to rather than started. The window gets only
// navigate with no waking, the earlier record is kept, and the running server is left alive.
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
  // This records an unrelated process as if an earlier attempt had started it; its pid must
  // survive connect.
  app_->shell().started.record(Started{
      {Launcher::Kind::Native, "/bin/sleep"}, std::move(std::get<Child>(recorded)), std::nullopt});

  set("MIRVANE_TARNIX", testing::standin.string());
  connect(app_);

  EXPECT_EQ(log(), (std::vector<std::string>{
                       "tarnix: Some(Native(\"" + testing::standin.string() + "\"))",
                       "attaching to a running tarnix serve", "loading " + daemon::redact(url)}));
  EXPECT_EQ(app_->requests(), std::vector<std::string>{"navigate " + url}) << "no waking";
  EXPECT_EQ(app_->shell().started.server_pid(), recorded_pid);
  EXPECT_TRUE(testing::process_alive(server.pid()));
  // The log now masks the token of the server in use wherever it shows up.
  mirvane::log("the page said " + state()->token);
  EXPECT_EQ(log().back(), "the page said REDACTED");
  server.signal_group(SIGINT);
  server.reap(Child::Wait::UntilEnded);
}

TEST_F(Supervision, SaysOnceWhyAStateFileIsIgnored) {
  set("MIRVANE_TARNIX", testing::standin.string());
  set("TARNIX_STANDIN_DELAY", "1");  // several polls see the old file before the new one comes
  const std::string port = std::to_string(testing::closed_port());
  testing::write_file(
      state_file(),
      R"({"port":)" + port + R"(,"token":"old","url":"http://127.0.0.1:)" + port + R"(/"})");
  ::chmod(state_file().c_str(), 0606);

  connect(app_);

  ASSERT_TRUE(state());
  EXPECT_EQ(log(), (std::vector<std::string>{
                       "tarnix: Some(Native(\"" + testing::standin.string() + "\"))",
                       "ignoring the state file: writable by others", "started tarnix serve",
                       "tarnix serve listens on port " + std::to_string(state()->port) +
                           ": clearing what pages stored under other ports",
                       "loading " + daemon::redact(state()->url)}));
}

// A bare override names a file in the working folder: that file runs, not one on PATH.
TEST_F(Supervision, ABareToolNameRunsTheFileThatWasFound) {
  // A bare "tarnix" override runs ./tarnix in the working folder (exit 3), never the one in bin_
  // (exit 5); the exit status in the log tells which ran.
  TempDir cwd;
  testing::write_file(cwd.path() / "tarnix", "#!/bin/sh\nexit 3\n");
  testing::write_file(bin_.path() / "tarnix", "#!/bin/sh\nexit 5\n");
  ::chmod((cwd.path() / "tarnix").c_str(), 0755);
  ::chmod((bin_.path() / "tarnix").c_str(), 0755);
  set("MIRVANE_TARNIX", "tarnix");
  const fs::path old = fs::current_path();
  // The working folder is restored before the assertions, so later tests do not run from cwd.
  fs::current_path(cwd.path());
  connect(app_);
  fs::current_path(old);
  EXPECT_EQ(log().back(), "tarnix serve exited early: exit status: 3");
}

// Bytes that are not UTF-8 would make the status call a script the page drops: a server's
// last line with them (and colour codes), run from a folder whose name has them too.
TEST_F(Supervision, TextThatIsNotUtf8ReachesThePageAndTheLogRepaired) {
  // The folder name holds a byte that is not UTF-8. The script prints a line with a U+2028
  // sequence and a line with ANSI colour codes and a stray 0xFF byte, then exits 7.
  const fs::path folder = home_.path() / "caf\xe9";
  const fs::path tool = folder / "tarnix";
  testing::write_file(tool,
                      "#!/bin/sh\nprintf 'line \\342\\200\\250two\\n\\033[1;31merror:\\033[0m "
                      "bad \\377 byte\\n'\nexit 7\n");
  ::chmod(tool.c_str(), 0755);
  set("MIRVANE_TARNIX", tool.string());

  connect(app_);

  // The tool path as the page and the log show it, with the bad byte replaced by U+FFFD.
  const std::string shown_tool = "caf\xef\xbf\xbd/tarnix";
  const std::string failed = app_->requests().back();
  EXPECT_NE(failed.find(shown_tool + " doctor"), std::string::npos) << failed;
  // On the page the colour codes are gone and the 0xFF byte is repaired, while the log keeps the
  // codes, written as \x1b.
  EXPECT_TRUE(failed.ends_with("\\nerror: bad \xef\xbf\xbd byte\");")) << failed;
  for (const std::string& request : app_->requests())
    EXPECT_TRUE(daemon::valid_utf8(request)) << request;
  const std::string file = testing::read_file(home_.path() / ".local/state/mirvane/desktop.log");
  EXPECT_TRUE(daemon::valid_utf8(file));
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), static_cast<long>(log().size()));
  const auto lines = log();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "tarnix serve said: line \\u2028two"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "tarnix serve said: \\x1b[1;31merror:\\x1b[0m bad \xef\xbf\xbd byte"),
            lines.end());
}

TEST_F(Supervision, ARetryStopsTheServerOfTheLastAttemptFirst) {
  auto started = spawn({Launcher::Kind::Native, testing::standin});
  ASSERT_TRUE(std::holds_alternative<Started>(started));
  const pid_t old_pid = std::get<Started>(started).child.pid();
  app_->shell().started.record(std::move(std::get<Started>(started)));

  connect(app_);  // no tool any more

  // The stop line comes after discovery and before the install message.
  EXPECT_EQ(log(),
            (std::vector<std::string>{"tarnix: None", "stopped the tarnix serve this app started",
                                      "Mirvane is not installed: showing the install command"}));
  EXPECT_FALSE(testing::process_alive(old_pid));
  EXPECT_FALSE(app_->shell().started.server_pid());
}

TEST_F(Supervision, ASecondAttemptWhileOneRunsReturnsAtOnce) {
  // This stands for another attempt in progress.
  app_->shell().connecting = true;
  set("MIRVANE_TARNIX", testing::standin.string());
  connect(app_);
  EXPECT_TRUE(log().empty());
  EXPECT_TRUE(app_->requests().empty());
  // The second attempt returns without touching the flag, so clearing it stays the job of the
  // attempt that set it.
  EXPECT_TRUE(app_->shell().connecting.load()) << "the running attempt still owns the flag";
  EXPECT_FALSE(app_->shell().started.server_pid());
}

TEST_F(Supervision, RetryDuringAWaitIsDropped) {
  set("MIRVANE_TARNIX", testing::standin.string());
  set("TARNIX_STANDIN_DELAY", "2");
  std::thread first([&] { connect(app_); });
  ASSERT_TRUE(testing::eventually([&] { return app_->shell().started.server_pid().has_value(); }));
  connect(app_);  // returns at once: the first attempt is waiting
  first.join();
  const auto lines = log();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "started tarnix serve"), 1);
  // An rfind from position 0 that returns 0 is a starts-with check: the first attempt still ends
  // by loading its server.
  EXPECT_EQ(app_->requests().back().rfind("navigate http://127.0.0.1:", 0), 0u);
}

// The port the started server listened on is kept: the next server is asked for it, so its
// pages keep their origin and what they stored; nothing is cleared then.
TEST_F(Supervision, TheNextServerIsAskedForThePortOfTheLast) {
  set("MIRVANE_TARNIX", testing::standin.string());
  connect(app_);
  ASSERT_TRUE(state());
  const std::uint16_t port = state()->port;
  // The kept port is stored as decimal text followed by a newline.
  EXPECT_EQ(testing::read_file(home_.path() / ".local/state/mirvane/server-port"),
            std::to_string(port) + "\n");
  app_->shell().started.stop_previous();
  ASSERT_TRUE(testing::eventually([&] { return !state(); })) << "the stand-in removes its file";

  // A fresh app keeps this attempt's requests apart from the first.
  auto again = std::make_shared<testing::RecordingApp>();
  connect(again);

  ASSERT_TRUE(state());
  EXPECT_EQ(state()->port, port);
  const auto lines = log();
  // Only the last four lines are checked: there is no clearing line and no "forget page data"
  // request, because the origin is unchanged.
  EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()),
            (std::vector<std::string>{
                "tarnix: Some(Native(\"" + testing::standin.string() + "\"))",
                "asking tarnix serve for port " + std::to_string(port) + ", as last time",
                "started tarnix serve", "loading " + daemon::redact(state()->url)}));
  EXPECT_EQ(again->requests(), (std::vector<std::string>{waking, "navigate " + state()->url}));
  // The server this test started is stopped before the test ends.
  again->shell().started.stop_at_exit();
}

// A listening socket on a loopback port of the kernel's choosing; it accepts nobody.
struct Listening {
  // SOCK_NONBLOCK lets accept in anyone_came return at once when nobody connected, instead of
  // blocking.
  daemon::Fd socket{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
  std::uint16_t port = 0;
  // Binding to port 0 lets the kernel pick a port. If any of bind, listen or getsockname fails,
  // port stays 0, which the tests reject with ASSERT_NE.
  Listening() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(socket.get(), 8) == 0 &&
        ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port = ntohs(address.sin_port);
  }
  bool anyone_came() const {
    // The accepted socket, if any, is wrapped in Fd so it is closed right away; only whether one
    // arrived matters.
    return daemon::Fd(::accept(socket.get(), nullptr, nullptr)).get() >= 0;
  }
};

// Another program listens on the kept port: the server picks a free one, the new port is kept
// and what pages stored under the old one is cleared; the other program hears nothing.
TEST_F(Supervision, AKeptPortThatIsTakenIsNotAskedFor) {
  Listening other;
  ASSERT_NE(other.port, 0);
  testing::write_file(home_.path() / ".local/state/mirvane/server-port",
                      std::to_string(other.port) + "\n");
  set("MIRVANE_TARNIX", testing::standin.string());

  connect(app_);

  ASSERT_TRUE(state());
  EXPECT_NE(state()->port, other.port);
  EXPECT_EQ(log(),
            (std::vector<std::string>{
                "tarnix: Some(Native(\"" + testing::standin.string() + "\"))",
                "port " + std::to_string(other.port) + " is in use: tarnix serve picks a free port",
                "started tarnix serve",
                "tarnix serve listens on port " + std::to_string(state()->port) +
                    ": clearing what pages stored under other ports",
                "loading " + daemon::redact(state()->url)}));
  EXPECT_EQ(app_->requests(),
            (std::vector<std::string>{waking, "forget page data", "navigate " + state()->url}));
  EXPECT_EQ(testing::read_file(home_.path() / ".local/state/mirvane/server-port"),
            std::to_string(state()->port) + "\n");
  // Connect found the port taken without connecting to it, since no connection ever reached the
  // other program.
  EXPECT_FALSE(other.anyone_came());
}

// The kept port is taken after it was looked at: the tool ends at once, as it does when it
// cannot listen, and is started again on a free port; the page shows no failure.
TEST_F(Supervision, AToolThatCannotListenOnTheKeptPortIsStartedAgainOnAFreeOne) {
  const fs::path tool = bin_.path() / "picky-tarnix";
  testing::write_file(
      tool,
      "#!/bin/sh\n[ \"$3\" = 0 ] || { echo \"cannot listen on port $3\" >&2; exit 1; }\nexec '" +
          testing::standin.string() + "' \"$@\"\n");
  ::chmod(tool.c_str(), 0755);
  // The port is closed when looked at, so connect asks for it and only the tool refuses. It is
  // written without a trailing newline, and the kept-port file is read either way.
  const std::uint16_t kept = testing::closed_port();
  testing::write_file(home_.path() / ".local/state/mirvane/server-port", std::to_string(kept));
  set("MIRVANE_TARNIX", tool.string());

  connect(app_);

  ASSERT_TRUE(state());
  // The first start's said line sits between its exit and the retry, followed by a second start on
  // a free port that clears stored page data as a new origin.
  EXPECT_EQ(log(), (std::vector<std::string>{
                       "tarnix: Some(Native(\"" + tool.string() + "\"))",
                       "asking tarnix serve for port " + std::to_string(kept) + ", as last time",
                       "started tarnix serve", "tarnix serve exited early: exit status: 1",
                       "tarnix serve said: cannot listen on port " + std::to_string(kept),
                       "tarnix serve could not use port " + std::to_string(kept) +
                           ": starting it on a free port",
                       "started tarnix serve",
                       "tarnix serve listens on port " + std::to_string(state()->port) +
                           ": clearing what pages stored under other ports",
                       "loading " + daemon::redact(state()->url)}));
  // The failed first start sends nothing to the window: no qx.failed, only waking, the clearing
  // and the navigation.
  EXPECT_EQ(app_->requests(),
            (std::vector<std::string>{waking, "forget page data", "navigate " + state()->url}));
}

}  // namespace
}  // namespace mirvane
