// Opening a link in the system browser.
#include <gtest/gtest.h>

#include "browser.hpp"
#include "test_support.hpp"

namespace mirvane {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(OpenExternal, HandsTheUrlToTheSystemOpener) {
  TempDir bin;
  const auto record = bin.path() / "opened";
  testing::write_file(bin.path() / "xdg-open",
                      "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >>" + record.string() + "\n");
  std::filesystem::permissions(bin.path() / "xdg-open", std::filesystem::perms::owner_all);
  ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
  open_external("https://example.org/a b?c=1&d");
  EXPECT_TRUE(testing::eventually([&] { return !testing::read_file(record).empty(); }));
  EXPECT_EQ(testing::read_file(record), "1|https://example.org/a b?c=1&d\n");
}

TEST(OpenExternal, NoOpenerIsIgnored) {
  TempDir empty;
  ScopedEnv path("PATH", empty.path().string());
  EXPECT_NO_THROW(open_external("https://example.org/"));
}

}  // namespace
}  // namespace mirvane
