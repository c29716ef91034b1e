// The window's size and maximized state, kept from one run to the next.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "test_support.hpp"
#include "window_state.hpp"

namespace mirvane {
namespace {

namespace fs = std::filesystem;

TEST(WindowState, ParsesOnlyWhatItWrites) {
  struct Row {
    const char* text;
    std::optional<WindowState> state;
  };
  // Only the exact form "width height normal|maximized" is accepted, with at most one trailing
  // newline, single spaces, and plain positive integers within a bound. Scientific notation, wrong
  // case and extra words are rejected.
  const Row rows[] = {
      {"1000 700 normal\n", WindowState{1000, 700, false}},
      {"1400 900 maximized", WindowState{1400, 900, true}},
      {"", std::nullopt},
      {"1000 700", std::nullopt},
      {"1000 700 normal extra", std::nullopt},
      {"1000  700 normal", std::nullopt},
      {"-5 700 normal", std::nullopt},
      {"0 700 normal", std::nullopt},
      {"99999 700 normal", std::nullopt},
      {"1e3 700 normal", std::nullopt},
      {"1000 700 Maximized", std::nullopt},
      {"1000 700 normal\n\n", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(parse_window_state(row.text), row.state) << row.text;
  // A round trip through format_window_state must give back the same state.
  for (const WindowState state : {WindowState{1000, 700, false}, WindowState{901, 601, true}})
    EXPECT_EQ(parse_window_state(format_window_state(state)), state);
}

TEST(WindowState, OpensWithinTheWorkAreaAndNeverBelowTheMinimum) {
  struct Row {
    std::optional<WindowState> kept;
    std::optional<Area> area;
    WindowState opening;
  };
  // From the rows: with no kept state the default is 1280x820, a kept size is clamped to the work
  // area while maximized is kept, the 900x600 minimum overrides a smaller area, and a 0x0 area
  // counts as not measured.
  const Row rows[] = {
      {std::nullopt, std::nullopt, {1280, 820, false}},
      {std::nullopt, Area{1920, 1080}, {1280, 820, false}},
      {std::nullopt, Area{1280, 800 - 32}, {1280, 768, false}},  // a panel on a 1280x800 screen
      {WindowState{1600, 1000, true}, Area{1280, 768}, {1280, 768, true}},
      {WindowState{950, 650, false}, Area{1920, 1080}, {950, 650, false}},
      {std::nullopt, Area{800, 480}, {900, 600, false}},  // the minimum wins
      {std::nullopt, Area{0, 0}, {1280, 820, false}},     // an area nobody measured
  };
  for (const Row& row : rows)
    EXPECT_EQ(opening_window(row.kept, row.area), row.opening)
        << (row.area ? row.area->width : -1) << "x" << (row.area ? row.area->height : -1);
}

TEST(WindowState, SavedForTheUserAloneAndReadBack) {
  testing::TempDir home;
  const fs::path file = home.path() / "state/mirvane/window-state";
  // The state/mirvane folders do not yet exist in the fresh TempDir, so saving must create them.
  save_window_state(file, {1111, 777, true});
  EXPECT_EQ(load_window_state(file), (WindowState{1111, 777, true}));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The file must be readable only by its owner, and its folder must be private to the owner as
  // well.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  save_window_state(file, {1000, 700, false});
  EXPECT_EQ(load_window_state(file), (WindowState{1000, 700, false})) << "replaced whole";
  // A second save must leave no temporary sibling named with ".new" behind.
  EXPECT_FALSE(fs::exists(file.string() + ".new"));

  // Anything but a regular file of this user's is not read: a link, a FIFO, a damaged file.
  const fs::path link = home.path() / "link";
  // The link points at a file that loads without trouble, so only the link itself causes the
  // rejection.
  fs::create_symlink(file, link);
  EXPECT_EQ(load_window_state(link), std::nullopt);
  const fs::path fifo = home.path() / "fifo";
  // No writer ever opens this FIFO, so a load that waited on it would hang the test instead of
  // failing.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(load_window_state(fifo), std::nullopt);
  // ofstream truncates, so the file now holds only text that does not parse.
  std::ofstream(file) << "garbage";
  EXPECT_EQ(load_window_state(file), std::nullopt);
  EXPECT_EQ(load_window_state(home.path() / "missing"), std::nullopt);
}

TEST(WindowState, KeptBesideTheLogOnLinuxOnly) {
  daemon::Env env;
  EXPECT_EQ(window_state_path(daemon::Os::Linux, env), std::nullopt) << "no home";
  env.home = "/home/u";
  // Without XDG_STATE_HOME, the path falls back to .local/state under the home folder. Once
  // XDG_STATE_HOME is set it takes precedence, and macOS gets no path at all.
  EXPECT_EQ(window_state_path(daemon::Os::Linux, env), "/home/u/.local/state/mirvane/window-state");
  env.xdg_state_home = "/s";
  EXPECT_EQ(window_state_path(daemon::Os::Linux, env), "/s/mirvane/window-state");
  EXPECT_EQ(window_state_path(daemon::Os::Mac, env), std::nullopt);
}

}  // namespace
}  // namespace mirvane
