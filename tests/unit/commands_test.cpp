// The command lines that start and stop the server.
#include <gtest/gtest.h>

#include "daemon/commands.hpp"

namespace mirvane {
namespace {

TEST(Commands, StartAndStop) {
  using daemon::Command;
  using daemon::Launcher;
  EXPECT_EQ(daemon::start_command({Launcher::Kind::Native, "/Applications/My Tools/tarnix"}),
            (Command{"/Applications/My Tools/tarnix", {"serve", "--port", "0"}}));
  // The file that discovery checked, never one found on the search path.
  EXPECT_EQ(daemon::start_command({Launcher::Kind::Native, "tarnix"}).program, "./tarnix");
  EXPECT_EQ(daemon::start_command({Launcher::Kind::Native, "tools/tarnix"}).program,
            "tools/tarnix");
  const Command wsl =
      daemon::start_command({Launcher::Kind::Wsl, "C:\\Windows\\System32\\wsl.exe"});
  EXPECT_EQ(wsl.program, "C:\\Windows\\System32\\wsl.exe");
  ASSERT_EQ(wsl.args.size(), 4u);
  EXPECT_EQ(
      wsl.args[3],
      R"(echo $$; g=$(command -v tarnix || echo "$HOME/.local/bin/tarnix"); exec "$g" serve --port 0)");
  EXPECT_EQ(wsl.args[3].size(), 91u);
  EXPECT_EQ((std::vector<std::string>(wsl.args.begin(), wsl.args.begin() + 3)),
            (std::vector<std::string>{"-e", "sh", "-c"}));
  // A port to listen on goes to the tool; through WSL the server always picks its own.
  EXPECT_EQ(daemon::start_command({Launcher::Kind::Native, "/opt/tarnix"}, 65535).args,
            (std::vector<std::string>{"serve", "--port", "65535"}));
  EXPECT_EQ(daemon::start_command({Launcher::Kind::Wsl, "w.exe"}, 8123),
            daemon::start_command({Launcher::Kind::Wsl, "w.exe"}));
  EXPECT_EQ(daemon::wsl_stop_command("w.exe", 4294967295u),
            (Command{"w.exe", {"-e", "kill", "-INT", "4294967295"}}));
  EXPECT_EQ(daemon::wsl_stop_command("w.exe", 7).args.back(), "7");
}

}  // namespace
}  // namespace mirvane
