// The program's entry and exit: the version switch, and what happens to the server at exit.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "child.hpp"
#include "connect.hpp"
#include "lifecycle.hpp"
#include "supervision_fixture.hpp"

namespace mirvane {
namespace {

namespace fs = std::filesystem;
using daemon::Launcher;
using testing::RecordingApp;
using testing::ScopedEnv;
using testing::Supervision;
using testing::TempDir;

// The exit code if the program exited normally, otherwise -1, together with its captured output.
struct ProgramRun {
  int status;
  std::string output;
};

// Runs the real program with a temporary HOME and no display, so a normal start fails fast.
ProgramRun run_program(const fs::path& home, std::vector<std::string> args) {
  // With no display variables the window shell cannot open, so a start that gets past the switches
  // ends quickly. HOME is a temporary folder, which keeps any log the run writes inside it.
  ScopedEnv home_env("HOME", home.string());
  ScopedEnv display("DISPLAY", std::nullopt);
  ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  const auto finished = run_to_end({PROGRAM, std::move(args)}, {.out = Stream::Pipe});
  const auto& result = std::get<Finished>(finished);
  // A run ended by a signal reports -1, which can never match an expected exit status.
  return {WIFEXITED(result.wait_status) ? WEXITSTATUS(result.wait_status) : -1, result.output};
}

// The version switch counts wherever it appears among the arguments, even after unknown ones. It
// prints before anything is logged, so no .local folder appears under HOME.
TEST(VersionSwitch, PrintsTheBannerWherever) {
  const std::vector<std::vector<std::string>> switches = {
      {"-V"}, {"--version"}, {"--foo", "-V"}, {"x", "--version", "y"}, {"-V", "--version"}};
  for (const auto& args : switches) {
    TempDir home;
    const ProgramRun run = run_program(home.path(), args);
    EXPECT_EQ(run.status, 0) << args.back();
    EXPECT_EQ(run.output, "Mirvane 0.6.0\n") << args.back();
    EXPECT_FALSE(fs::exists(home.path() / ".local")) << "no log line for the version switch";
  }
}

// Help exits 0 and writes no log. Its text names the variables and the log file it documents. When
// -V is also given, only the version banner is printed.
TEST(HelpSwitch, PrintsTheUsageAndNothingElseHappens) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-h"}, {"--help"}, {"x", "--help"}}) {
    TempDir home;
    const ProgramRun run = run_program(home.path(), args);
    EXPECT_EQ(run.status, 0) << args.back();
    EXPECT_TRUE(run.output.starts_with("Usage: mirvane-desktop [-V | --version] [-h | --help]\n"))
        << run.output;
    for (const char* named : {"MIRVANE_TARNIX", "PATH", "XDG_STATE_HOME", "desktop.log"})
      EXPECT_NE(run.output.find(named), std::string::npos) << named;
    EXPECT_FALSE(fs::exists(home.path() / ".local")) << "no log line for the help switch";
  }
  TempDir home;
  EXPECT_EQ(run_program(home.path(), {"--help", "-V"}).output, "Mirvane 0.6.0\n")
      << "the version switch wins";
}

// Any argument that is not exactly one of the switches gives a normal start: with no display it
// prints nothing, exits 101 and logs only the starting line.
TEST(VersionSwitch, NearMissesStartTheProgram) {
  // Without a display the start gets only as far as the log and the window shell.
  for (const std::string arg :
       {"-v", "--Version", "--version=1", "-V2", "version", "- V", "-help", "--help=1", "-H"}) {
    TempDir home;
    const ProgramRun run = run_program(home.path(), {arg});
    EXPECT_EQ(run.output, "") << arg;
    EXPECT_EQ(run.status, 101) << arg;
    EXPECT_EQ(testing::log_messages(home.path()),
              std::vector<std::string>{"Mirvane 0.6.0 starting"})
        << arg;
  }
}

TEST_F(Supervision, NoServerIsStartedOnceTheAppIsExiting) {
  set("MIRVANE_TARNIX", testing::standin.string());
  set("TARNIX_STANDIN_PID_FILE", (home_.path() / "never.pid").string());
  // The exit event comes before connect(), so connect() must see that the app is exiting. No
  // server pid is recorded, the pid file the program named by MIRVANE_TARNIX would write stays
  // absent, and connecting ends false.
  on_run_event(*app_, RunEvent::Exit);
  connect(app_);
  EXPECT_FALSE(app_->shell().started.server_pid());
  EXPECT_FALSE(fs::exists(home_.path() / "never.pid"));
  EXPECT_FALSE(app_->shell().connecting.load());
  const auto lines = log();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "started tarnix serve"), 0);
}

// The fixture's app exits logging that it leaves the attached server running. The second app
// records a server it spawned itself, so its exit stops that process and clears the recorded pid.
TEST_F(Supervision, ExitLeavesAnAttachedServerAndStopsAStartedOne) {
  on_run_event(*app_, RunEvent::Ready);
  EXPECT_TRUE(log().empty()) << "only the exit event is acted on";
  on_run_event(*app_, RunEvent::Exit);
  EXPECT_EQ(log(), std::vector<std::string>{"leaving the attached tarnix serve running"});

  RecordingApp second;
  auto started = spawn({Launcher::Kind::Native, testing::standin});
  const pid_t pid = std::get<Started>(started).child.pid();
  // record takes the Started by move, so the shell's record now holds the child.
  second.shell().started.record(std::move(std::get<Started>(started)));
  on_run_event(second, RunEvent::Exit);
  EXPECT_EQ(log().back(), "stopped the tarnix serve this app started");
  EXPECT_FALSE(testing::process_alive(pid));
  EXPECT_FALSE(second.shell().started.server_pid());
}

}  // namespace
}  // namespace mirvane
