// Repairing text that is not UTF-8: one U+FFFD for each ill-formed part, as browsers decode.
#include <gtest/gtest.h>

#include "daemon/utf8.hpp"

namespace mirvane::daemon {
namespace {

TEST(LossyUtf8, ReplacesEachIllFormedPartOnce) {
  // Each row's expected output adds this replacement sequence once for every ill-formed part of
  // its input.
  constexpr const char* fffd = "\xef\xbf\xbd";
  struct Row {
    const char* name;
    std::string in;
    std::string out;
  };
  const Row rows[] = {
      {"ascii", "plain", "plain"},
      {"valid", "caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80",
       "caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80"},
      {"latin-1 byte", "caf\xe9", std::string("caf") + fffd},
      {"lone continuation", "a\x80z", std::string("a") + fffd + "z"},
      {"truncated at the end", "ok\xe2\x9c", std::string("ok") + fffd},
      {"truncated mid-text", "\xf0\x9f\x98z", std::string(fffd) + "z"},
      {"overlong", "\xc0\xaf", std::string(fffd) + fffd},
      {"surrogate", "\xed\xa0\x80", std::string(fffd) + fffd + fffd},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", std::string(fffd) + fffd + fffd + fffd},
      {"0xff", "\xff\xfe", std::string(fffd) + fffd},
      {"nul kept", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  // Three checks run on each row: the repair is exact, its output always passes valid_utf8, and
  // valid_utf8 holds for the input exactly when the row leaves it unchanged.
  for (const Row& row : rows) {
    EXPECT_EQ(lossy_utf8(row.in), row.out) << row.name;
    EXPECT_TRUE(valid_utf8(lossy_utf8(row.in))) << row.name;
    EXPECT_EQ(valid_utf8(row.in), row.in == row.out) << row.name;
  }
}

}  // namespace
}  // namespace mirvane::daemon
