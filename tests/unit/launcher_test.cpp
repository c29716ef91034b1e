// How a launcher is written in the log and in messages.
#include <gtest/gtest.h>

#include "daemon/launcher.hpp"

namespace mirvane {
namespace {

using daemon::Launcher;

TEST(LauncherText, FormsAndEscapes) {
  struct Row {
    const char* name;
    std::optional<Launcher> launcher;
    std::string text;
  };
  const Row rows[] = {
      {"absent", std::nullopt, "None"},
      {"homebrew native", Launcher{Launcher::Kind::Native, "/opt/homebrew/bin/tarnix"},
       R"(Some(Native("/opt/homebrew/bin/tarnix")))"},
      {"wsl backslashes doubled", Launcher{Launcher::Kind::Wsl, "C:\\Windows\\System32\\wsl.exe"},
       R"(Some(Wsl("C:\\Windows\\System32\\wsl.exe")))"},
      {"quote tab newline return", Launcher{Launcher::Kind::Native, "/a\"b\tc\nd\re"},
       R"(Some(Native("/a\"b\tc\nd\re")))"},
      {"other controls", Launcher{Launcher::Kind::Native, std::string("/a\x1b") + '\0' + "\x7f"},
       R"(Some(Native("/a\u{1b}\0\u{7f}")))"},
      {"invalid utf-8 as hex", Launcher{Launcher::Kind::Native, "/x\xff\xc3"},
       R"(Some(Native("/x\xFF\xC3")))"},
      {"non-ascii kept", Launcher{Launcher::Kind::Native, "/h\xc3\xa9/t"},
       "Some(Native(\"/h\xc3\xa9/t\"))"},
  };
  for (const Row& row : rows) EXPECT_EQ(daemon::to_text(row.launcher), row.text) << row.name;
}

}  // namespace
}  // namespace mirvane
