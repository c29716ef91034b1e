// The desktop log: where it goes, its line form, and that it never fails its caller.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "log.hpp"
#include "test_support.hpp"

namespace mirvane {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

TEST(Log, CreatesFoldersAndAppendsLines) {
  TempDir home;
  ScopedEnv home_env("HOME", home.path().string());
  const fs::path file = home.path() / ".local/state/mirvane/desktop.log";
  log("first");
  log("second\nwith a line feed");
  log("token=secret stays as given");
  const std::string text = testing::read_file(file);
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1)
    lines.push_back(text.substr(start, end - start));
  ASSERT_EQ(lines.size(), 4u);
  const auto stamp = lines[0].substr(0, lines[0].find(' '));
  EXPECT_FALSE(stamp.empty());
  EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_NE(stamp[0], '0');
  EXPECT_EQ(lines[0], stamp + " first");
  EXPECT_TRUE(lines[1].ends_with(" second"));
  EXPECT_EQ(lines[2], "with a line feed") << "the continuation has no timestamp";
  EXPECT_TRUE(lines[3].ends_with(" token=secret stays as given"));
}

TEST(Log, WithoutHomeWritesNothing) {
  TempDir cwd;
  ScopedEnv home_env("HOME", std::nullopt);
  const fs::path old = fs::current_path();
  fs::current_path(cwd.path());
  log("nowhere");
  fs::current_path(old);
  EXPECT_TRUE(fs::is_empty(cwd.path()));
}

TEST(Log, UnwritableLogIsIgnored) {
  TempDir home;
  ScopedEnv home_env("HOME", home.path().string());
  // A folder where the file should be: the open fails, and nothing is thrown or printed.
  fs::create_directories(home.path() / ".local/state/mirvane/desktop.log");
  log("lost");
  testing::write_file(home.path() / ".local/state", "a file where a folder should be");
  EXPECT_NO_THROW(log("lost too"));
}

TEST(Log, LineFormat) {
  using std::chrono::system_clock;
  EXPECT_EQ(log_line(system_clock::time_point(std::chrono::seconds(1797000000)), "a b"),
            "1797000000 a b\n");
  EXPECT_EQ(log_line(system_clock::time_point(std::chrono::seconds(-5)), "before 1970"),
            "0 before 1970\n");
  EXPECT_EQ(log_line(system_clock::time_point(std::chrono::milliseconds(1999)), ""), "1 \n");
}

}  // namespace
}  // namespace mirvane
