// Where the tool is looked for, in which order, and the file test behind it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "daemon/discovery.hpp"
#include "test_support.hpp"

namespace mirvane {
namespace {

using daemon::Env;
using daemon::Launcher;
using daemon::Os;
namespace fs = std::filesystem;

// Converts the paths to strings so gtest can compare them with the expected strings and print
// readable diffs.
std::vector<std::string> strings(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const fs::path& p : paths) out.push_back(p.string());
  return out;
}

TEST(SplitPath, DropsEmptyEntriesAndUsesThePlatformSeparator) {
  struct Row {
    const char* name;
    Os os;
    std::string value;
    std::vector<std::string> folders;
  };
  // Linux and Mac split on ':' and Windows on ';', so "C:\a:b" stays one folder. Empty entries are
  // dropped, but spaces are kept. An invalid byte becomes EF BF BD, the UTF-8 encoding of U+FFFD.
  const Row rows[] = {
      {"plain", Os::Linux, "/a:/b", {"/a", "/b"}},
      {"empty entries everywhere", Os::Mac, ":/a::/b:", {"/a", "/b"}},
      {"empty value", Os::Linux, "", {}},
      {"only separators", Os::Linux, ":::", {}},
      {"windows semicolons", Os::Windows, "C:\\a;;C:\\b;", {"C:\\a", "C:\\b"}},
      {"colon is not a windows separator", Os::Windows, "C:\\a:b", {"C:\\a:b"}},
      {"kept as written", Os::Linux, " /a :/a", {" /a ", "/a"}},
      {"invalid utf-8 replaced", Os::Linux, "/x\xff:/y", {"/x\xef\xbf\xbd", "/y"}},
  };
  for (const Row& row : rows)
    EXPECT_EQ(strings(daemon::split_path(row.os, row.value)), row.folders) << row.name;
}

// The full candidate order for each platform, every source present.
TEST(FindTarnix, CandidateOrderByPlatform) {
  // Every source is set, so each platform's full candidate list shows up. The empty entry in PATH
  // checks that it yields no candidate.
  Env env;
  env.tarnix_override = "/override/tarnix";
  env.uv_tool_bin_dir = "/uvbin";
  env.xdg_bin_home = "/xbin";
  env.home = "/h";
  env.uv_tool_dir = "/uvtools";
  env.xdg_data_home = "/xdata";
  env.appdata = "/appdata";
  env.path = "/p1::/p2";
  env.system_root = "/sysroot";

  // On Linux the override comes first, then the uv bin dir, the XDG bin dir and ~/.local/bin. Next
  // come the tool folders from UV_TOOL_DIR, XDG_DATA_HOME and ~/.local/share, and PATH comes last.
  // APPDATA and SystemRoot are not used.
  EXPECT_EQ(strings(daemon::tarnix_candidates(Os::Linux, env)),
            (std::vector<std::string>{
                "/override/tarnix", "/uvbin/tarnix", "/xbin/tarnix", "/h/.local/bin/tarnix",
                "/uvtools/mirvane/bin/tarnix", "/xdata/uv/tools/mirvane/bin/tarnix",
                "/h/.local/share/uv/tools/mirvane/bin/tarnix", "/p1/tarnix", "/p2/tarnix"}));
  // Mac has the same order, with the two Homebrew-style fixed folders placed between the tool
  // folders and PATH.
  EXPECT_EQ(strings(daemon::tarnix_candidates(Os::Mac, env)),
            (std::vector<std::string>{
                "/override/tarnix", "/uvbin/tarnix", "/xbin/tarnix", "/h/.local/bin/tarnix",
                "/uvtools/mirvane/bin/tarnix", "/xdata/uv/tools/mirvane/bin/tarnix",
                "/h/.local/share/uv/tools/mirvane/bin/tarnix", "/opt/homebrew/bin/tarnix",
                "/usr/local/bin/tarnix", "/p1/tarnix", "/p2/tarnix"}));
  // Windows splits PATH on ';', so the colon-separated value above would read as a single folder.
  env.path = "/p1;/p2";
  // On Windows every name gains .exe except the override, which is used exactly as written. Tool
  // folders use Scripts instead of bin, and APPDATA's uv/data/tools replaces both the XDG data and
  // ~/.local/share locations.
  EXPECT_EQ(
      strings(daemon::tarnix_candidates(Os::Windows, env)),
      (std::vector<std::string>{"/override/tarnix", "/uvbin/tarnix.exe", "/xbin/tarnix.exe",
                                "/h/.local/bin/tarnix.exe", "/uvtools/mirvane/Scripts/tarnix.exe",
                                "/appdata/uv/data/tools/mirvane/Scripts/tarnix.exe",
                                "/p1/tarnix.exe", "/p2/tarnix.exe"}));
  // wsl.exe is looked for under SystemRoot's System32 first, then in each PATH folder.
  EXPECT_EQ(strings(daemon::wsl_exe(env)),
            (std::vector<std::string>{"/sysroot/System32/wsl.exe", "/p1/wsl.exe", "/p2/wsl.exe"}));
}

struct Case {
  const char* name;
  Os os;
  Env env;
  // `present` holds the paths the fake file test reports as existing; every other path counts as
  // missing.
  std::set<std::string> present;
  std::optional<Launcher> found;
  std::vector<std::string> tested;  // in order; empty means "don't check"
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

class FindTarnixCase : public ::testing::TestWithParam<Case> {};

TEST_P(FindTarnixCase, FindsTheFirstPresentCandidate) {
  const Case& c = GetParam();
  std::vector<std::string> tested;
  // The lambda stands in for the real file test and records every path it is asked about, so a
  // case can check both the order of the search and where it stopped.
  const auto found = daemon::find_tarnix(c.os, c.env, [&](const fs::path& p) {
    tested.push_back(p.string());
    return c.present.count(p.string()) > 0;
  });
  EXPECT_EQ(found, c.found);
  // An empty `tested` list skips the order check, so a case that only cares about the result
  // leaves it out.
  if (!c.tested.empty()) {
    EXPECT_EQ(tested, c.tested);
  }
}

// No tool-environment variables are set, so only the home candidates, the platform's fixed folders
// and PATH take part.
Env home_and_path(std::string home, std::string path) {
  Env env;
  env.home = std::move(home);
  env.path = std::move(path);
  return env;
}

Env with_override(Env env, std::string value) {
  env.tarnix_override = std::move(value);
  return env;
}

Env with_xdg_data(Env env) {
  env.uv_tool_dir = "/uvtools";
  env.xdg_data_home = "/xdata";
  return env;
}

// PATH includes System32 as written, so wsl.exe can be found through SystemRoot or through PATH.
Env windows_env() {
  Env env;
  env.home = "C:/Users/a";
  env.system_root = "C:/Windows";
  env.path = "C:/bin;C:/Windows/System32";
  return env;
}

Launcher native(std::string p) {
  return {Launcher::Kind::Native, std::move(p)};
}
Launcher wsl(std::string p) {
  return {Launcher::Kind::Wsl, std::move(p)};
}

// An existing override ends the search after one test, and a missing one costs that single test.
// Duplicate PATH folders are tested twice. Linux never looks for wsl.exe or Homebrew. On Windows a
// native tarnix.exe anywhere in the list beats wsl.exe, and wsl.exe under SystemRoot beats one on
// PATH.
INSTANTIATE_TEST_SUITE_P(
    Discovery, FindTarnixCase,
    ::testing::Values(Case{"linux_home_and_path_order",
                           Os::Linux,
                           home_and_path("/h", "/a:/b"),
                           {},
                           std::nullopt,
                           {"/h/.local/bin/tarnix", "/h/.local/share/uv/tools/mirvane/bin/tarnix",
                            "/a/tarnix", "/b/tarnix"}},
                      Case{"mac_homebrew_between_tool_env_and_path",
                           Os::Mac,
                           home_and_path("/h", "/a"),
                           {},
                           std::nullopt,
                           {"/h/.local/bin/tarnix", "/h/.local/share/uv/tools/mirvane/bin/tarnix",
                            "/opt/homebrew/bin/tarnix", "/usr/local/bin/tarnix", "/a/tarnix"}},
                      Case{"mac_first_fixed_folder",
                           Os::Mac,
                           home_and_path("/h", "/a"),
                           {"/opt/homebrew/bin/tarnix", "/a/tarnix"},
                           native("/opt/homebrew/bin/tarnix"),
                           {}},
                      Case{"linux_never_homebrew",
                           Os::Linux,
                           home_and_path("/h", ""),
                           {"/opt/homebrew/bin/tarnix"},
                           std::nullopt,
                           {}},
                      Case{"override_wins_and_stops_the_search",
                           Os::Linux,
                           with_override(home_and_path("/h", "/a"), "/custom/tool"),
                           {"/custom/tool", "/h/.local/bin/tarnix"},
                           native("/custom/tool"),
                           {"/custom/tool"}},
                      Case{"missing_override_costs_one_test",
                           Os::Linux,
                           with_override(home_and_path("/h", "/a"), "/custom/tool"),
                           {"/a/tarnix"},
                           native("/a/tarnix"),
                           {"/custom/tool", "/h/.local/bin/tarnix",
                            "/h/.local/share/uv/tools/mirvane/bin/tarnix", "/a/tarnix"}},
                      Case{"xdg_data_between_uv_tool_dir_and_home",
                           Os::Linux,
                           with_xdg_data(home_and_path("/h", "")),
                           {},
                           std::nullopt,
                           {"/h/.local/bin/tarnix", "/uvtools/mirvane/bin/tarnix",
                            "/xdata/uv/tools/mirvane/bin/tarnix",
                            "/h/.local/share/uv/tools/mirvane/bin/tarnix"}},
                      Case{"duplicates_tested_twice",
                           Os::Linux,
                           home_and_path("/h", "/a:/a"),
                           {},
                           std::nullopt,
                           {"/h/.local/bin/tarnix", "/h/.local/share/uv/tools/mirvane/bin/tarnix",
                            "/a/tarnix", "/a/tarnix"}},
                      Case{"nothing_set_nothing_tested", Os::Linux, Env{}, {}, std::nullopt, {}},
                      Case{"linux_never_looks_for_wsl",
                           Os::Linux,
                           windows_env(),
                           {"C:/Windows/System32/wsl.exe"},
                           std::nullopt,
                           {}},
                      Case{"windows_wsl_from_system_root_first",
                           Os::Windows,
                           windows_env(),
                           {"C:/Windows/System32/wsl.exe", "C:/bin/wsl.exe"},
                           wsl("C:/Windows/System32/wsl.exe"),
                           {}},
                      Case{"windows_wsl_from_path",
                           Os::Windows,
                           windows_env(),
                           {"C:/bin/wsl.exe"},
                           wsl("C:/bin/wsl.exe"),
                           {}},
                      Case{"windows_native_beats_wsl",
                           Os::Windows,
                           windows_env(),
                           {"C:/bin/tarnix.exe", "C:/Windows/System32/wsl.exe"},
                           native("C:/bin/tarnix.exe"),
                           {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Where a terminal would not find the tool by its name, the doctor hint names its path.
TEST(FoundOffPath, TheOverrideAndToolEnvironmentsOnly) {
  // Only home, the override, UV_TOOL_DIR and PATH are set, so the rows check which candidate kinds
  // found_off_path counts as off PATH.
  Env env;
  env.home = "/h";
  env.tarnix_override = "/opt/t/tarnix";
  env.uv_tool_dir = "/uv";
  env.path = "/usr/bin";
  struct Row {
    const char* tool;
    bool off_path;
  };
  // The override and the mirvane folders under UV_TOOL_DIR or ~/.local/share/uv/tools count as off
  // PATH. ~/.local/bin, a PATH folder and another tool's folder under UV_TOOL_DIR do not.
  const Row rows[] = {
      {"/opt/t/tarnix", true},
      {"/uv/mirvane/bin/tarnix", true},
      {"/h/.local/share/uv/tools/mirvane/bin/tarnix", true},
      {"/h/.local/bin/tarnix", false},
      {"/usr/bin/tarnix", false},
      {"/uv/other/bin/tarnix", false},
  };
  for (const Row& row : rows)
    EXPECT_EQ(daemon::found_off_path(Os::Linux, env, row.tool), row.off_path) << row.tool;
}

}  // namespace
}  // namespace mirvane
