// The program's entry, its log and its embedded files.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>

#include "assets.hpp"
#include "child.hpp"
#include "log.hpp"
#include "test_support.hpp"

namespace mirvane {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// status holds the exit code, or -1 when the program did not exit normally (for example when a
// signal ended it), so a crash is never mistaken for an exit code.
struct ProgramRun {
  int status;
  std::string output;
};

// Runs the real program with a temporary HOME and no display, so a normal start fails fast.
ProgramRun run_program(const fs::path& home, std::vector<std::string> args) {
  ScopedEnv home_env("HOME", home.string());
  ScopedEnv display("DISPLAY", std::nullopt);
  ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  const auto finished = run_to_end({PROGRAM, std::move(args)}, {.out = Stream::Pipe});
  // std::get throws bad_variant_access if run_to_end returned anything other than Finished, so an
  // unfinished run fails the test instead of being read.
  const auto& result = std::get<Finished>(finished);
  return {WIFEXITED(result.wait_status) ? WEXITSTATUS(result.wait_status) : -1, result.output};
}

// Each list holds -V or --version somewhere, even after an unknown option or both together;
// args.back() names the failing list.
TEST(VersionSwitch, PrintsTheBannerWherever) {
  const std::vector<std::vector<std::string>> switches = {
      {"-V"}, {"--version"}, {"--foo", "-V"}, {"x", "--version", "y"}, {"-V", "--version"}};
  for (const auto& args : switches) {
    TempDir home;
    const ProgramRun run = run_program(home.path(), args);
    EXPECT_EQ(run.status, 0) << args.back();
    EXPECT_EQ(run.output, "Mirvane 0.6.0\n") << args.back();
    // The log file lives under .local/state/mirvane, so a missing .local shows the switch returned
    // before the first log call.
    EXPECT_FALSE(fs::exists(home.path() / ".local")) << "no log line for the version switch";
  }
}

// Each argument differs from a switch only by case, a suffix or spacing, so it must go through the
// normal start and log exactly one line.
TEST(VersionSwitch, NearMissesStartTheProgram) {
  // Without a display the start gets only as far as the log and the window shell.
  for (const std::string arg : {"-v", "--Version", "--version=1", "-V2", "version", "- V"}) {
    TempDir home;
    const ProgramRun run = run_program(home.path(), {arg});
    EXPECT_EQ(run.output, "") << arg;
    EXPECT_EQ(run.status, 101) << arg;
    EXPECT_EQ(testing::log_messages(home.path()),
              std::vector<std::string>{"Mirvane 0.6.0 starting"})
        << arg;
  }
}

TEST(Log, CreatesFoldersAndAppendsLines) {
  TempDir home;
  ScopedEnv home_env("HOME", home.path().string());
  const fs::path file = home.path() / ".local/state/mirvane/desktop.log";
  log("first");
  log("second\nwith a line feed");
  log("token=secret stays as given");
  const std::string text = testing::read_file(file);
  std::vector<std::string> lines;
  // The loop splits on '\n' and drops text after the last one, so three log calls must yield four
  // complete lines: the embedded line feed is written as it is.
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1)
    lines.push_back(text.substr(start, end - start));
  ASSERT_EQ(lines.size(), 4u);
  // The stamp is everything before the first space; the checks below require a non-empty run of
  // digits with no leading zero.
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
  // The working directory is restored before the check, so a log written relative to it would be
  // caught as a non-empty folder.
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
  // log_line writes whole seconds since the epoch, a space, the message and '\n'.
  EXPECT_EQ(log_line(system_clock::time_point(std::chrono::seconds(1797000000)), "a b"),
            "1797000000 a b\n");
  // Times before the epoch are written as 0.
  EXPECT_EQ(log_line(system_clock::time_point(std::chrono::seconds(-5)), "before 1970"),
            "0 before 1970\n");
  // 1999 ms truncates to 1, and an empty message still keeps its space and newline.
  EXPECT_EQ(log_line(system_clock::time_point(std::chrono::milliseconds(1999)), ""), "1 \n");
}

// Width and height from a baseline JPEG's frame header.
std::pair<int, int> jpeg_size(const std::string& bytes) {
  // Starts after the two-byte start marker; the condition keeps at+8, the last byte read below,
  // inside the string.
  for (std::size_t at = 2; at + 9 < bytes.size();) {
    if (static_cast<unsigned char>(bytes[at]) != 0xFF) break;
    const auto marker = static_cast<unsigned char>(bytes[at + 1]);
    // The big-endian segment length counts its own two bytes, so the next marker is at
    // at+2+length.
    const auto length = (static_cast<unsigned char>(bytes[at + 2]) << 8) |
                        static_cast<unsigned char>(bytes[at + 3]);
    if (marker == 0xC0) {
      const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
      // In the 0xC0 frame header, height is at at+5..6 and width at at+7..8; 900 is read from 0x03
      // and 0x84.
      return {(byte(7) << 8) | byte(8), (byte(5) << 8) | byte(6)};
    }
    at += 2 + static_cast<std::size_t>(length);
  }
  return {0, 0};
}

TEST(Assets, TheTwoFilesDecompressToTheFrontEndBytes) {
  const auto page = find_asset("/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->bytes, testing::read_file(testing::source_dir / "ui/index.html"));
  EXPECT_EQ(page->content_type, "text/html; charset=utf-8");

  const auto picture = find_asset("/tarnix-hero.jpg");
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->bytes, testing::read_file(testing::source_dir / "ui/tarnix-hero.jpg"));
  EXPECT_EQ(picture->content_type, "image/jpeg");
  EXPECT_EQ(jpeg_size(picture->bytes), std::make_pair(900, 506));

  // Lookup matches the exact path with a leading slash: no index fallback, no relative form and no
  // normalisation of "..".
  for (const char* other :
       {"/", "/index.htm", "index.html", "/../ui/index.html", "/icons/32x32.png"})
    EXPECT_FALSE(find_asset(other)) << other;
}

TEST(Assets, FrontEndFolderHoldsExactlyTheTwoFiles) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(testing::source_dir / "ui"))
    names.push_back(entry.path().filename().string());
  // directory_iterator gives no set order, so the names are sorted before the compare.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"index.html", "tarnix-hero.jpg"}));
}

}  // namespace
}  // namespace mirvane
