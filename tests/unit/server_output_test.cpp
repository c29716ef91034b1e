// What is kept of a started server's output, and the last line as the failure page shows it.
#include <gtest/gtest.h>

#include "server_output.hpp"

namespace mirvane {
namespace {

TEST(WithoutTerminalEscapes, DropsEverySequenceAndKeepsTheText) {
  struct Row {
    std::string line;
    std::string shown;
  };
  const Row rows[] = {
      {"plain text", "plain text"},
      {"\x1b[31merror:\x1b[0m bad", "error: bad"},
      {"\x1b[1;38;5;208mbold\x1b[m", "bold"},
      {"\x1b[2K\x1b[1Gprogress 100%", "progress 100%"},
      {"\x1b]0;title\x07text", "text"},
      {"\x1b]8;;http://x/\x1b\\link\x1b]8;;\x1b\\", "link"},
      {"\x1b(Bcharset", "charset"},
      {"\x1b"
       "7saved\x1b"
       "8",
       "saved"},
      {"cut short \x1b[31", "cut short "},
      {"\x1b[\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},  // no sequence swallows text
      {"lone escape \x1b", "lone escape "},
      {"unended title \x1b]0;never", "unended title "},
      {"caf\xc3\xa9 \xe2\x9c\x93", "caf\xc3\xa9 \xe2\x9c\x93"},
  };
  for (const Row& row : rows) EXPECT_EQ(without_terminal_escapes(row.line), row.shown) << row.shown;
}

}  // namespace
}  // namespace mirvane
