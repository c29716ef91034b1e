// The port of the last started server, kept so that its pages keep their origin.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "kept_port.hpp"
#include "test_support.hpp"

namespace mirvane {
namespace {

namespace fs = std::filesystem;
using daemon::Listener;

TEST(KeptPort, ParsesOnlyAPortItCouldHaveWritten) {
  struct Row {
    const char* text;
    std::optional<std::uint16_t> port;
  };
  const Row rows[] = {
      {"8123\n", 8123},
      {"1", 1},
      {"65535\n", 65535},
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"0\n", std::nullopt},         // "any port" is no port to keep
      {"65536", std::nullopt},       // beyond a port
      {"4294975419", std::nullopt},  // 8123 after wrapping round 32 bits
      {"08123", std::nullopt},
      {"+8123", std::nullopt},
      {"-1", std::nullopt},
      {" 8123", std::nullopt},
      {"8123 ", std::nullopt},
      {"8123\n\n", std::nullopt},
      {"8123\r\n", std::nullopt},
      {"0x1f", std::nullopt},
      {"81a3", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(parse_kept_port(row.text), row.port) << row.text;
  for (const std::uint16_t port : {1, 80, 8123, 65535})
    EXPECT_EQ(parse_kept_port(format_kept_port(port)), port);
}

TEST(KeptPort, AskedForWhileNothingListensThere) {
  struct Row {
    const char* name;
    std::optional<std::uint16_t> kept;
    std::optional<Listener> listener;
    std::uint16_t asked;
  };
  const Row rows[] = {
      {"nothing kept", std::nullopt, std::nullopt, 0},
      {"nothing kept, nothing listens", std::nullopt, Listener::None, 0},
      {"free", 8123, Listener::None, 8123},
      {"taken by another user", 8123, Listener::Others, 0},
      {"taken by another program of this user", 8123, Listener::Ours, 0},
      // No socket tables to look at: the server finds out, and ends at once if it is taken.
      {"nobody can tell", 8123, std::nullopt, 8123},
  };
  for (const Row& row : rows) EXPECT_EQ(port_to_ask(row.kept, row.listener), row.asked) << row.name;
}

TEST(KeptPort, SavedForTheUserAloneAndReadBackOnlyFromARegularFile) {
  testing::TempDir home;
  const fs::path file = home.path() / "state/mirvane/server-port";
  save_kept_port(file, 41234);
  EXPECT_EQ(load_kept_port(file), 41234);
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  save_kept_port(file, 80);
  EXPECT_EQ(load_kept_port(file), 80) << "replaced whole";
  EXPECT_FALSE(fs::exists(file.string() + ".new"));

  const fs::path link = home.path() / "link";
  fs::create_symlink(file, link);
  EXPECT_EQ(load_kept_port(link), std::nullopt);
  const fs::path fifo = home.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(load_kept_port(fifo), std::nullopt) << "read without waiting for a writer";
  // A huge file is read no further than a port's length: its start alone is no port.
  std::ofstream(file) << "8123" << std::string(1 << 20, '0');
  EXPECT_EQ(load_kept_port(file), std::nullopt);
  EXPECT_EQ(load_kept_port(home.path() / "missing"), std::nullopt);
}

TEST(KeptPort, KeptBesideTheLogOnLinuxOnly) {
  daemon::Env env;
  EXPECT_EQ(kept_port_path(daemon::Os::Linux, env), std::nullopt) << "no home";
  env.home = "/home/u";
  EXPECT_EQ(kept_port_path(daemon::Os::Linux, env), "/home/u/.local/state/mirvane/server-port");
  env.xdg_state_home = "/s";
  EXPECT_EQ(kept_port_path(daemon::Os::Linux, env), "/s/mirvane/server-port");
  EXPECT_EQ(kept_port_path(daemon::Os::Mac, env), std::nullopt);
}

}  // namespace
}  // namespace mirvane
