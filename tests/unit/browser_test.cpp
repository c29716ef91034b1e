// Opening a link in the system browser.
#include <gtest/gtest.h>
#include <signal.h>

#include "browser.hpp"
#include "test_support.hpp"

namespace mirvane {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// A fake xdg-open on PATH that records its arguments, and a home for the log.
class OpenExternal : public ::testing::Test {
 protected:
  OpenExternal() {
    testing::write_file(bin.path() / "xdg-open",
                        "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >>" + record.string() + "\n");
    std::filesystem::permissions(bin.path() / "xdg-open", std::filesystem::perms::owner_all);
  }
  TempDir bin;
  TempDir home;
  std::filesystem::path record = bin.path() / "opened";
  ScopedEnv home_env{"HOME", home.path().string()};
  ScopedEnv path{"PATH", bin.path().string() + ":/usr/bin:/bin"};
};

TEST_F(OpenExternal, HandsTheUrlToTheSystemOpener) {
  open_external("https://example.org/a b?c=1&d");
  EXPECT_TRUE(testing::eventually([&] { return !testing::read_file(record).empty(); }));
  EXPECT_EQ(testing::read_file(record), "1|https://example.org/a b?c=1&d\n");
  EXPECT_TRUE(testing::log_messages(home.path()).empty());
}

// The browser opener gets the streams and nothing else of this program's, even what a library
// opened without close-on-exec.
TEST_F(OpenExternal, TheOpenerHoldsOnlyItsStandardStreams) {
  const testing::InheritableDescriptor leaky;
  ASSERT_GE(leaky.fd, 3);
  const auto pid_file = bin.path() / "pid";
  testing::write_file(bin.path() / "xdg-open",
                      "#!/bin/sh\necho $$ >" + pid_file.string() + "\nexec /bin/sleep 60\n");
  open_external("https://example.org/");
  ASSERT_TRUE(testing::eventually([&] { return !testing::read_file(pid_file).empty(); }));
  const pid_t pid = std::stoi(testing::read_file(pid_file));
  EXPECT_EQ(testing::descriptors_once_running(pid, "sleep"), (std::vector<int>{0, 1, 2}));
  ::kill(pid, SIGKILL);  // collected by the opener's own waiter
}

// What cannot be handed over is said in the log, without the address.
TEST_F(OpenExternal, WhatCannotBeOpenedIsLogged) {
  const std::string longest = "https://example.org/" + std::string(131071 - 20, 'a');
  open_external(longest + "b?token=secret");
  open_external(longest);
  // The fake writes so long a line in several pieces: wait for all of it.
  const std::string whole = "1|" + longest + "\n";
  EXPECT_TRUE(
      testing::eventually([&] { return testing::read_file(record).size() >= whole.size(); }));
  EXPECT_EQ(testing::read_file(record), whole) << "the longest that fits goes";

  TempDir empty;
  ScopedEnv no_opener("PATH", empty.path().string());
  open_external("https://example.org/");
  EXPECT_EQ(testing::log_messages(home.path()),
            (std::vector<std::string>{
                "did not open a link in the browser: its address is 131085 bytes long, more than "
                "the system can pass on",
                "could not open a link in the browser: xdg-open: No such file or directory (os "
                "error 2)"}));
}

}  // namespace
}  // namespace mirvane
