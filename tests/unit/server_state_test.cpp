// Whether a server is running: the file test, and the state read natively and through WSL.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "child.hpp"
#include "daemon/health.hpp"
#include "server_state.hpp"
#include "test_support.hpp"

namespace mirvane {
namespace {

using daemon::ServeState;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class ReadState : public ::testing::Test {
 protected:
  testing::TempDir home;
  testing::ScopedEnv home_env{"HOME", home.path().string()};
  fs::path state_file = home.path() / ".config/mirvane/serve.json";
  const std::string good =
      R"({"port":4242,"token":"abc","url":"http://127.0.0.1:4242/?token=abc"})";
  daemon::Env env() { return daemon::Env::from_process(daemon::Os::Linux); }
  daemon::Launcher fake_wsl{daemon::Launcher::Kind::Wsl, testing::fixtures / "wsl.exe"};
};

TEST_F(ReadState, Natively) {
  EXPECT_EQ(read_state(std::nullopt, env()), std::nullopt);
  testing::write_file(state_file, good);
  const ServeState expected{"abc", "http://127.0.0.1:4242/?token=abc", 4242};
  EXPECT_EQ(read_state(std::nullopt, env()), expected);
  EXPECT_EQ(read_state(daemon::Launcher{daemon::Launcher::Kind::Native, "/x"}, env()), expected);
  testing::write_file(state_file,
                      "{\"port\":4242,\"token\":\"abc\",\"url\":\"http://127.0.0.1:4242/\xff\"}");
  EXPECT_EQ(read_state(std::nullopt, env()), std::nullopt) << "not UTF-8";
  daemon::Env homeless;
  EXPECT_EQ(read_state(std::nullopt, homeless), std::nullopt);
}

TEST_F(ReadState, ThroughWsl) {
  EXPECT_EQ(read_state(fake_wsl, env()), std::nullopt) << "no state file inside WSL";
  testing::write_file(state_file, good);
  // The home folder comes from the shell inside WSL, not from our snapshot.
  daemon::Env other = env();
  other.home = "/nonexistent";
  EXPECT_EQ(read_state(fake_wsl, other),
            (ServeState{"abc", "http://127.0.0.1:4242/?token=abc", 4242}));
  EXPECT_EQ(read_state(daemon::Launcher{daemon::Launcher::Kind::Wsl, "/no/wsl.exe"}, env()),
            std::nullopt);
}

TEST_F(ReadState, FromTheStandInServer) {
  auto started = Child::spawn({testing::standin, {"serve", "--port", "0"}}, {}, true);
  ASSERT_TRUE(std::holds_alternative<Child>(started));
  Child& server = std::get<Child>(started);
  std::optional<ServeState> state;
  EXPECT_TRUE(
      testing::eventually([&] { return (state = read_state(std::nullopt, env())).has_value(); }));
  if (state) {
    EXPECT_TRUE(daemon::healthy(state->port, state->token, 800ms));
    EXPECT_FALSE(daemon::healthy(state->port, state->token + "x", 800ms));
    EXPECT_EQ(state->url,
              "http://127.0.0.1:" + std::to_string(state->port) + "/?token=" + state->token);
  }
  server.signal_group(SIGINT);
  const auto status = server.reap(Child::Wait::UntilEnded);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_FALSE(fs::exists(state_file)) << "the stand-in removes its state file when it stops";
}

TEST(Exists, RegularFilesAfterLinksOnly) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "tool";
  testing::write_file(file, "#!/bin/sh\n");
  ::chmod(file.c_str(), 0644);  // no execute bit: still found
  fs::create_directory(dir.path() / "folder");
  fs::create_symlink(file, dir.path() / "link-to-file");
  fs::create_symlink(dir.path() / "gone", dir.path() / "dangling");
  fs::create_symlink(dir.path() / "folder", dir.path() / "link-to-folder");

  EXPECT_TRUE(mirvane::exists(file));
  EXPECT_TRUE(mirvane::exists(dir.path() / "link-to-file"));
  EXPECT_FALSE(mirvane::exists(dir.path() / "folder"));
  EXPECT_FALSE(mirvane::exists(dir.path() / "dangling"));
  EXPECT_FALSE(mirvane::exists(dir.path() / "link-to-folder"));
  EXPECT_FALSE(mirvane::exists(dir.path() / "missing"));
  EXPECT_FALSE(mirvane::exists(file / "below-a-file"));
}

}  // namespace
}  // namespace mirvane
