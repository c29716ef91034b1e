// Environment snapshot, launcher text forms, log location and redaction.
#include <gtest/gtest.h>

#include <map>

#include "daemon/env.hpp"
#include "daemon/launcher.hpp"
#include "daemon/logging.hpp"
#include "test_support.hpp"

namespace mirvane {
namespace {

using daemon::Env;
using daemon::Launcher;
using daemon::Os;
using testing::ScopedEnv;

// These are all the variables with_environment controls. Any of them that a case leaves out is
// unset, so the real environment of the machine cannot leak into the results.
const char* const all_variables[] = {
    "HOME",        "USERPROFILE",  "PATH",          "MIRVANE_TARNIX", "UV_TOOL_BIN_DIR",
    "UV_TOOL_DIR", "XDG_BIN_HOME", "XDG_DATA_HOME", "APPDATA",        "SystemRoot"};

// Runs `check` with exactly the given variables set and every other one of ours unset.
template <class Check>
void with_environment(const std::map<std::string, std::string>& values, Check check) {
  // The guards are held by pointer, so the vector can grow without moving one. They are destroyed
  // only when with_environment returns, which is after check has run.
  std::vector<std::unique_ptr<ScopedEnv>> scoped;
  for (const char* name : all_variables) {
    auto it = values.find(name);
    // nullopt asks ScopedEnv to unset the variable rather than set it to an empty value.
    scoped.push_back(std::make_unique<ScopedEnv>(
        name, it == values.end() ? std::nullopt : std::optional(it->second)));
  }
  check();
}

TEST(FromProcess, HomeFolderRulesByPlatform) {
  struct Row {
    const char* name;
    Os os;
    std::map<std::string, std::string> values;
    std::optional<std::string> home;
  };
  // Linux and Mac read only HOME, while Windows tries USERPROFILE first. An empty value counts as
  // unset at each step, so Windows with both variables empty has no home.
  const Row rows[] = {
      {"linux reads HOME", Os::Linux, {{"HOME", "/h"}, {"USERPROFILE", "C:\\u"}}, "/h"},
      {"mac never reads USERPROFILE", Os::Mac, {{"USERPROFILE", "C:\\u"}}, std::nullopt},
      {"windows prefers USERPROFILE",
       Os::Windows,
       {{"HOME", "/h"}, {"USERPROFILE", "C:\\u"}},
       "C:\\u"},
      {"windows falls back from empty USERPROFILE",
       Os::Windows,
       {{"HOME", "/h"}, {"USERPROFILE", ""}},
       "/h"},
      {"windows falls back from unset USERPROFILE", Os::Windows, {{"HOME", "/h"}}, "/h"},
      {"empty HOME is absent", Os::Linux, {{"HOME", ""}}, std::nullopt},
      {"windows with both empty", Os::Windows, {{"HOME", ""}, {"USERPROFILE", ""}}, std::nullopt},
  };
  for (const Row& row : rows) {
    with_environment(row.values,
                     [&] { EXPECT_EQ(Env::from_process(row.os).home, row.home) << row.name; });
  }
}

TEST(FromProcess, ReadsEveryValueAndTreatsEmptyAsAbsentExceptPath) {
  // PATH and MIRVANE_TARNIX are both set to the empty string here so the two rules can be told
  // apart: PATH stays present, while the override becomes absent.
  with_environment({{"HOME", "/h"},
                    {"PATH", ""},
                    {"MIRVANE_TARNIX", ""},
                    {"UV_TOOL_BIN_DIR", "/uvbin"},
                    {"UV_TOOL_DIR", "/uvtools"},
                    {"XDG_BIN_HOME", "/xbin"},
                    {"XDG_DATA_HOME", "/xdata"},
                    {"APPDATA", "/appdata"},
                    {"SystemRoot", "C:\\Windows"}},
                   [] {
                     const Env env = Env::from_process(Os::Mac);
                     EXPECT_EQ(env.home, "/h");
                     EXPECT_EQ(env.path, "");  // present and empty
                     EXPECT_EQ(env.tarnix_override, std::nullopt);
                     EXPECT_EQ(env.uv_tool_bin_dir, "/uvbin");
                     EXPECT_EQ(env.uv_tool_dir, "/uvtools");
                     EXPECT_EQ(env.xdg_bin_home, "/xbin");
                     EXPECT_EQ(env.xdg_data_home, "/xdata");
                     EXPECT_EQ(env.appdata, "/appdata");
                     EXPECT_EQ(env.system_root, "C:\\Windows");
                   });
  // With nothing set, PATH is nullopt, which is distinct from the empty string kept in the case
  // above.
  with_environment({}, [] {
    const Env env = Env::from_process(Os::Linux);
    EXPECT_EQ(env.path, std::nullopt);
    EXPECT_EQ(env.home, std::nullopt);
  });
}

// The bytes 0xff, 0xfe and 0x80 are not valid UTF-8; from_process must pass them through unchanged
// rather than replace or drop them.
TEST(FromProcess, KeepsBytesThatAreNotUtf8) {
  const std::string raw = "/tmp/\xff\xfe-tarnix";
  with_environment({{"MIRVANE_TARNIX", raw}, {"HOME", "/h\x80"}}, [&] {
    const Env env = Env::from_process(Os::Linux);
    EXPECT_EQ(env.tarnix_override, raw);
    EXPECT_EQ(env.home, "/h\x80");
  });
}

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

TEST(LogPath, ByPlatform) {
  struct Row {
    const char* name;
    Os os;
    std::optional<std::string> home;
    std::optional<std::string> appdata;
    std::optional<std::string> path;
  };
  // Linux ignores APPDATA. Windows prefers APPDATA/Mirvane and falls back to home/Mirvane. A
  // missing home yields no log path on every platform, even on Windows when APPDATA is set.
  const Row rows[] = {
      {"mac", Os::Mac, "/Users/a", std::nullopt, "/Users/a/Library/Logs/Mirvane/desktop.log"},
      {"linux", Os::Linux, "/home/a", "/ignored", "/home/a/.local/state/mirvane/desktop.log"},
      {"windows appdata", Os::Windows, "C:/Users/a", "C:/AppData",
       "C:/AppData/Mirvane/desktop.log"},
      {"windows home", Os::Windows, "C:/Users/a", std::nullopt, "C:/Users/a/Mirvane/desktop.log"},
      {"mac no home", Os::Mac, std::nullopt, std::nullopt, std::nullopt},
      {"linux no home", Os::Linux, std::nullopt, std::nullopt, std::nullopt},
      {"windows no home despite appdata", Os::Windows, std::nullopt, "C:/AppData", std::nullopt},
  };
  for (const Row& row : rows) {
    // Only home and appdata are filled in; log_path is expected to read nothing else from the Env.
    Env env;
    env.home = row.home;
    env.appdata = row.appdata;
    const auto path = daemon::log_path(row.os, env);
    // The path is compared as a string so that its separators are checked exactly as written.
    EXPECT_EQ(path ? std::optional(path->string()) : std::nullopt, row.path) << row.name;
  }
}

TEST(Redact, MasksOnlyTheFirstTokenValue) {
  struct Row {
    const char* name;
    std::string in;
    std::string out;
  };
  // Only the value after the first "token=" is replaced, up to the next '&' or the end of the
  // text, and an empty value is replaced too. The match is case sensitive and can be the tail of a
  // longer key such as csrftoken. A second token keeps its value.
  const Row rows[] = {
      {"no token", "loading http://127.0.0.1:8080/", "loading http://127.0.0.1:8080/"},
      {"token then params", "http://127.0.0.1:5/?token=abc-_1&x=2&y=3",
       "http://127.0.0.1:5/?token=REDACTED&x=2&y=3"},
      {"token at end", "http://127.0.0.1:5/?a=1&token=abc",
       "http://127.0.0.1:5/?a=1&token=REDACTED"},
      {"empty value at end", "see token=", "see token=REDACTED"},
      {"empty value before amp", "token=&a", "token=REDACTED&a"},
      {"two tokens", "token=one&token=two", "token=REDACTED&token=two"},
      {"longer key", "?csrftoken=secret&b", "?csrftoken=REDACTED&b"},
      {"in a fragment", "/#token=s", "/#token=REDACTED"},
      {"case sensitive", "TOKEN=s", "TOKEN=s"},
      {"empty text", "", ""},
  };
  for (const Row& row : rows) EXPECT_EQ(daemon::redact(row.in), row.out) << row.name;
}

}  // namespace
}  // namespace mirvane
