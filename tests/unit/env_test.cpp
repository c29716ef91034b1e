// The environment snapshot.
#include <gtest/gtest.h>

#include <map>

#include "daemon/env.hpp"
#include "test_support.hpp"

namespace mirvane {
namespace {

using daemon::Env;
using daemon::Os;
using testing::ScopedEnv;

// Every variable the snapshot reads. with_environment sets or unsets each one, so no value from
// the test runner's own environment reaches a case.
const char* const all_variables[] = {"HOME",           "USERPROFILE",     "PATH",
                                     "MIRVANE_TARNIX", "UV_TOOL_BIN_DIR", "UV_TOOL_DIR",
                                     "XDG_BIN_HOME",   "XDG_DATA_HOME",   "XDG_STATE_HOME",
                                     "APPDATA",        "SystemRoot"};

// Runs `check` with exactly the given variables set and every other one of ours unset.
template <class Check>
void with_environment(const std::map<std::string, std::string>& values, Check check) {
  // Each ScopedEnv is held through a unique_ptr, so it lives until check() has run and ends only
  // when the vector does.
  std::vector<std::unique_ptr<ScopedEnv>> scoped;
  for (const char* name : all_variables) {
    auto it = values.find(name);
    // A name missing from the map is passed as nullopt, meaning unset. A name present with "" is
    // set but empty, and the empty-as-absent cases depend on that difference.
    scoped.push_back(std::make_unique<ScopedEnv>(
        name, it == values.end() ? std::nullopt : std::optional(it->second)));
  }
  check();
}

// Each row names a platform and its exact environment. Windows reads USERPROFILE before HOME, the
// other platforms read only HOME, and an empty value counts as unset at every step.
TEST(FromProcess, HomeFolderRulesByPlatform) {
  struct Row {
    const char* name;
    Os os;
    std::map<std::string, std::string> values;
    std::optional<std::string> home;
  };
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
    // Because the OS is passed in explicitly, the rules for all three platforms run on any test
    // host.
    with_environment(row.values,
                     [&] { EXPECT_EQ(Env::from_process(row.os).home, row.home) << row.name; });
  }
}

// PATH is the one variable kept when it is set to "": env.path is "" here but nullopt when PATH is
// unset, while an empty MIRVANE_TARNIX becomes nullopt.
TEST(FromProcess, ReadsEveryValueAndTreatsEmptyAsAbsentExceptPath) {
  with_environment({{"HOME", "/h"},
                    {"PATH", ""},
                    {"MIRVANE_TARNIX", ""},
                    {"UV_TOOL_BIN_DIR", "/uvbin"},
                    {"UV_TOOL_DIR", "/uvtools"},
                    {"XDG_BIN_HOME", "/xbin"},
                    {"XDG_DATA_HOME", "/xdata"},
                    {"XDG_STATE_HOME", "/xstate"},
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
                     EXPECT_EQ(env.xdg_state_home, "/xstate");
                     EXPECT_EQ(env.appdata, "/appdata");
                     EXPECT_EQ(env.system_root, "C:\\Windows");
                   });
  // With nothing set, each optional field comes back empty rather than with a default.
  with_environment({}, [] {
    const Env env = Env::from_process(Os::Linux);
    EXPECT_EQ(env.path, std::nullopt);
    EXPECT_EQ(env.home, std::nullopt);
  });
}

// Values pass through as raw bytes: invalid UTF-8 in both the override and HOME is compared byte
// for byte, so nothing is converted or rejected on the way in.
TEST(FromProcess, KeepsBytesThatAreNotUtf8) {
  const std::string raw = "/tmp/\xff\xfe-tarnix";
  with_environment({{"MIRVANE_TARNIX", raw}, {"HOME", "/h\x80"}}, [&] {
    const Env env = Env::from_process(Os::Linux);
    EXPECT_EQ(env.tarnix_override, raw);
    EXPECT_EQ(env.home, "/h\x80");
  });
}

}  // namespace
}  // namespace mirvane
