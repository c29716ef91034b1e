#pragma once

// A temporary home, a fixed search path and a recording window for the tests that start real
// servers; fails a test that leaves any process it knows of running.
#include <gtest/gtest.h>
#include <signal.h>

#include <sstream>

#include "daemon/state.hpp"
#include "server_process.hpp"
#include "test_support.hpp"

namespace mirvane::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What each process of the signal recorder saw.
struct Recorded {
  pid_t child = 0;
  pid_t grandchild = 0;
  int child_interrupts = 0;
  int grandchild_interrupts = 0;
};

inline Recorded read_record(const fs::path& file) {
  Recorded r;
  std::istringstream lines(read_file(file));
  for (std::string a, b; lines >> a >> b;) {
    if (b == "INT")
      (a == "child" ? r.child_interrupts : r.grandchild_interrupts)++;
    else
      (a == "child" ? r.child : r.grandchild) = std::stoi(b);
  }
  return r;
}

class Supervision : public ::testing::Test {
 protected:
  Supervision() {
    for (const char* name :
         {"MIRVANE_TARNIX", "UV_TOOL_BIN_DIR", "UV_TOOL_DIR", "XDG_BIN_HOME", "XDG_DATA_HOME",
          "XDG_STATE_HOME", "APPDATA", "SystemRoot", "USERPROFILE"})
      scoped_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    fs::create_directories(bin_.path());
  }

  void set(const std::string& name, const std::string& value) {
    scoped_.push_back(std::make_unique<ScopedEnv>(name, value));
  }
  std::vector<std::string> log() { return log_messages(home_.path()); }
  fs::path state_file() const { return home_.path() / ".config/mirvane/serve.json"; }
  std::optional<daemon::ServeState> state() { return daemon::parse_state(read_file(state_file())); }
  // Puts the stand-in on the search path as "tarnix" (the WSL launch script looks for it there).
  void standin_on_path() { fs::create_symlink(standin, bin_.path() / "tarnix"); }

  // Starts the signal recorder as a started server (through `prefix`, e.g. wsl.exe -e) and
  // waits until it and its grandchild run; the grandchild is checked at teardown too.
  Started record_signals(const fs::path& file, const char* mode, daemon::Launcher launcher,
                         std::vector<std::string> prefix = {}) {
    daemon::Command command{fixtures / "signal-recorder", {file.string(), mode}};
    if (!prefix.empty()) {
      prefix.push_back(command.program.string());
      prefix.insert(prefix.end(), command.args.begin(), command.args.end());
      command = {launcher.path, prefix};
    }
    auto child = Child::spawn(command, {}, true);
    Started started{std::move(launcher), std::move(std::get<Child>(child)), std::nullopt};
    EXPECT_TRUE(eventually([&] {
      const Recorded r = read_record(file);
      return r.child && r.grandchild;
    }));
    spawned_.push_back(read_record(file).grandchild);
    return started;
  }

  // Stops whatever the test left in the started slot, so no server outlives the test.
  void TearDown() override {
    const auto pid = app_->shell().started.server_pid();
    if (app_->shell().started.stop_at_exit()) {
      EXPECT_FALSE(process_alive(*pid));
    }
    for (pid_t spawned : spawned_) {
      if (eventually([&] { return !process_alive(spawned); }, 2s)) continue;
      ADD_FAILURE() << "process " << spawned << " was left running";
      ::kill(spawned, SIGKILL);
    }
  }

  std::optional<pid_t> pid_from(const fs::path& file) {
    if (!eventually([&] { return !read_file(file).empty(); })) return std::nullopt;
    const pid_t pid = std::stoi(read_file(file));
    spawned_.push_back(pid);
    return pid;
  }

  TempDir home_;
  TempDir bin_;
  std::vector<std::unique_ptr<ScopedEnv>> scoped_;
  ScopedEnv home_env_{"HOME", home_.path().string()};
  ScopedEnv path_env_{"PATH", bin_.path().string() + ":/usr/bin:/bin"};
  std::shared_ptr<RecordingApp> app_ = std::make_shared<RecordingApp>();
  std::vector<pid_t> spawned_;
};

}  // namespace mirvane::testing
