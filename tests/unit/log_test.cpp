// The desktop log: where it goes, its line form, what it masks, who may read it, and that it
// never fails its caller.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <iostream>
#include <thread>

#include "log.hpp"
#include "test_support.hpp"

namespace mirvane {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

TEST(Log, CreatesFoldersAndAppendsOneLinePerEvent) {
  TempDir home;
  ScopedEnv home_env("HOME", home.path().string());
  const fs::path file = home.path() / ".local/state/mirvane/desktop.log";
  log("first");
  log("second\n1 forged line");
  log("loading http://127.0.0.1:5/?notoken=1&token=secret");
  const auto lines = lines_of(testing::read_file(file));
  ASSERT_EQ(lines.size(), 3u);
  const auto stamp = lines[0].substr(0, lines[0].find(' '));
  EXPECT_FALSE(stamp.empty());
  EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_NE(stamp[0], '0');
  EXPECT_EQ(lines[0], stamp + " first");
  EXPECT_TRUE(lines[1].ends_with(" second\\n1 forged line")) << lines[1];
  EXPECT_TRUE(lines[2].ends_with(" loading http://127.0.0.1:5/?notoken=REDACTED&token=REDACTED"))
      << lines[2];
}

TEST(Log, MasksTheTokenOfAServerInUseWhereverItAppears) {
  TempDir home;
  ScopedEnv home_env("HOME", home.path().string());
  log("before: Tok3n-of-the-server");
  mask_in_log("Tok3n-of-the-server");
  log("page loaded: http://127.0.0.1:5/Tok3n-of-the-server/x#Tok3n-of-the-server");
  EXPECT_EQ(testing::log_messages(home.path()),
            (std::vector<std::string>{"before: Tok3n-of-the-server",
                                      "page loaded: http://127.0.0.1:5/REDACTED/x#REDACTED"}));
}

// Only the last few tokens are kept: past that, the oldest goes, never the newest (the server
// in use now).
TEST(Log, MasksTheNewestTokensWhenItKnowsMoreThanItKeeps) {
  std::vector<std::string> tokens;
  for (int i = 1; i <= 9; ++i) tokens.push_back("Server-" + std::to_string(i) + "-t0ken");
  for (const std::string& token : tokens) mask_in_log(token);
  for (std::size_t i = 1; i < tokens.size(); ++i)
    EXPECT_EQ(masked("at /" + tokens[i] + "/x"), "at /REDACTED/x") << tokens[i];
}

TEST(Log, FoldersItCreatesAndTheFileAreTheUsersAlone) {
  TempDir home;
  ScopedEnv home_env("HOME", home.path().string());
  fs::create_directory(home.path() / ".local");
  ::chmod((home.path() / ".local").c_str(), 0755);
  const fs::path file = home.path() / ".local/state/mirvane/desktop.log";
  log("first");
  EXPECT_EQ(mode_of(home.path() / ".local"), 0755u) << "a folder that was there stays as it was";
  EXPECT_EQ(mode_of(home.path() / ".local/state"), 0700u);
  EXPECT_EQ(mode_of(home.path() / ".local/state/mirvane"), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);
  ::chmod(file.c_str(), 0644);  // as an older version left it
  log("second");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(testing::log_messages(home.path()), (std::vector<std::string>{"first", "second"}));
}

TEST(Log, WithoutHomeWritesNothing) {
  TempDir cwd;
  ScopedEnv home_env("HOME", std::nullopt);
  const fs::path old = fs::current_path();
  fs::current_path(cwd.path());
  log("nowhere");
  fs::current_path(old);
  EXPECT_TRUE(fs::is_empty(cwd.path()));
}

TEST(Log, UnwritableLogIsIgnored) {
  TempDir home;
  ScopedEnv home_env("HOME", home.path().string());
  // A folder where the file should be: the open fails, and nothing is thrown.
  fs::create_directories(home.path() / ".local/state/mirvane/desktop.log");
  log("lost");
  testing::write_file(home.path() / ".local/state", "a file where a folder should be");
  EXPECT_NO_THROW(log("lost too"));
}

// What may stand in the log's place, put there by someone else: the log leaves it alone, and the
// program goes on without a log, saying so once.
TEST(Log, RefusesWhatIsNotItsOwnFile) {
  struct Row {
    const char* name;
    std::function<void(const fs::path& folder, const fs::path& elsewhere)> plant;
    const char* why;
    bool in_the_files_place;  // else the folder is what is wrong
  };
  const Row rows[] = {
      {"a link to another file",
       [](const fs::path& folder, const fs::path& elsewhere) {
         fs::create_symlink(elsewhere, folder / "desktop.log");
       },
       "Too many levels of symbolic links (os error 40)", true},
      {"a FIFO nobody reads",
       [](const fs::path& folder, const fs::path&) {
         ASSERT_EQ(::mkfifo((folder / "desktop.log").c_str(), 0600), 0);
       },
       "No such device or address (os error 6)", true},
      {"a folder others can write to",
       [](const fs::path& folder, const fs::path&) { ::chmod(folder.c_str(), 0777); },
       "its folder is writable by others", false},
      {"a folder of another user",
       [](const fs::path& folder, const fs::path&) {
         ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
       },
       "its folder belongs to another user", false},
  };
  bool first = true;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (std::string_view(row.why).ends_with("another user") && ::geteuid() != 0) {
      std::cout << "skipped without root: " << row.name << "\n";
      continue;
    }
    TempDir home;
    ScopedEnv home_env("HOME", home.path().string());
    const fs::path folder = home.path() / ".local/state/mirvane";
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    const fs::path elsewhere = home.path() / "precious";
    testing::write_file(elsewhere, "keep me\n");
    ::chmod(elsewhere.c_str(), 0644);
    row.plant(folder, elsewhere);

    ::testing::internal::CaptureStderr();
    std::atomic<bool> done = false;
    std::thread([&done] {
      log("one");
      log("two");
      done = true;
    }).detach();
    const bool returned = testing::eventually([&] { return done.load(); }, std::chrono::seconds(5));
    if (!returned) {  // let a log stuck on the FIFO go, then fail
      const int reader = ::open((folder / "desktop.log").c_str(), O_RDONLY | O_NONBLOCK);
      testing::eventually([&] { return done.load(); });
      ::close(reader);
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(returned) << "the log waited";
    EXPECT_EQ(testing::read_file(elsewhere), "keep me\n");
    EXPECT_EQ(mode_of(elsewhere), 0644u);
    const bool planted =
        fs::is_symlink(folder / "desktop.log") || fs::is_fifo(folder / "desktop.log");
    EXPECT_EQ(planted, row.in_the_files_place) << "no log is made in a folder refused";
    EXPECT_EQ(said, first ? "Mirvane: carrying on without a log: " +
                                (folder / "desktop.log").string() + ": " + row.why + "\n"
                          : "")
        << "said once, by the first refusal only";
    first = false;
  }
}

// A page that asks again and again gets one line a second per message; what was left out is
// counted before the next line written.
TEST(Log, RepeatsAreCountedNotWritten) {
  using namespace std::chrono_literals;
  RepeatLimit limit;
  const RepeatLimit::Clock::time_point start;
  struct Step {
    const char* message;  // nullptr: another, ordinary line is written
    std::chrono::milliseconds at;
    std::vector<std::string> written;
  };
  const Step steps[] = {
      {"blocked mailto", 0ms, {"blocked mailto"}},
      {"blocked mailto", 10ms, {}},
      {"blocked mailto", 990ms, {}},
      {"blocked file", 995ms, {"blocked mailto (2 more like this)", "blocked file"}},
      {"blocked mailto", 999ms, {}},
      {"blocked file", 1000ms, {}},
      {"blocked mailto",
       1000ms,
       {"blocked file (1 more like this)", "blocked mailto (1 more like this)", "blocked mailto"}},
      {nullptr, 1500ms, {}},
      {"blocked mailto", 1600ms, {}},
      {nullptr, 1700ms, {"blocked mailto (1 more like this)"}},
      {nullptr, 1800ms, {}},
      {"blocked mailto", 5000ms, {"blocked mailto"}},
  };
  for (const Step& step : steps) {
    const auto written =
        step.message ? limit.repeatable(step.message, start + step.at) : limit.counts();
    EXPECT_EQ(written, step.written)
        << (step.message ? step.message : "another line") << " at " << step.at.count() << " ms";
  }
}

TEST(Log, AFloodOfOneMessageWritesOneLine) {
  TempDir home;
  ScopedEnv home_env("HOME", home.path().string());
  for (int i = 0; i < 1000; ++i) log_repeatable("blocked a navigation to file");
  EXPECT_EQ(testing::log_messages(home.path()),
            std::vector<std::string>{"blocked a navigation to file"});
  log("page loaded: http://127.0.0.1:5/");
  EXPECT_EQ(testing::log_messages(home.path()),
            (std::vector<std::string>{"blocked a navigation to file",
                                      "blocked a navigation to file (999 more like this)",
                                      "page loaded: http://127.0.0.1:5/"}));
}

// Past its size the log moves to desktop.log.1 and begins anew: never more than twice the limit
// on disk, the newest lines kept, both files the user's alone. Whatever stands at desktop.log.1 is
// replaced, never followed; what cannot be replaced stops the log rather than letting it grow.
TEST(Log, RotatesPastItsSize) {
  TempDir home;
  const fs::path folder = home.path() / "state";
  fs::create_directories(folder);
  ::chmod(folder.c_str(), 0700);
  const fs::path file = folder / "desktop.log";
  const fs::path rotated = folder / "desktop.log.1";
  const fs::path elsewhere = home.path() / "precious";
  testing::write_file(elsewhere, "keep me\n");
  ::chmod(elsewhere.c_str(), 0644);
  fs::create_symlink(elsewhere, rotated);

  constexpr std::uintmax_t limit = 100;
  std::vector<std::string> lines;
  for (int i = 0; i < 12; ++i) {
    lines.push_back("line " + std::string(i < 10 ? "0" : "") + std::to_string(i) + " " +
                    std::string(20, 'x') + "\n");
    EXPECT_EQ(append_to_log(file, lines.back(), limit), std::nullopt) << i;
    EXPECT_LE(fs::file_size(file), limit);
  }
  EXPECT_EQ(testing::read_file(elsewhere), "keep me\n");
  EXPECT_EQ(mode_of(elsewhere), 0644u);
  ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(rotated)));
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(rotated), 0600u);
  // The newest lines, in order, across the two files.
  const std::string kept = testing::read_file(rotated) + testing::read_file(file);
  std::string newest;
  for (std::size_t i = lines.size() - 4; i < lines.size(); ++i) newest += lines[i];
  EXPECT_TRUE(kept.ends_with(newest)) << kept;
  EXPECT_EQ(kept.size() % lines[0].size(), 0u) << "whole lines only";

  fs::remove(rotated);
  fs::create_directories(rotated / "in the way");
  const auto size = fs::file_size(file);
  const auto refused = append_to_log(file, std::string(limit, 'y') + "\n", limit);
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->starts_with("it is full and cannot be moved to desktop.log.1: "))
      << *refused;
  EXPECT_EQ(fs::file_size(file), size);

  // A line longer than the limit still goes into an empty log.
  fs::remove_all(rotated);
  fs::remove(file);
  EXPECT_EQ(append_to_log(file, std::string(2 * limit, 'z') + "\n", limit), std::nullopt);
  EXPECT_EQ(fs::file_size(file), 2 * limit + 1);
}

TEST(Log, LineFormat) {
  using std::chrono::system_clock;
  EXPECT_EQ(log_line(system_clock::time_point(std::chrono::seconds(1797000000)), "a b"),
            "1797000000 a b\n");
  EXPECT_EQ(log_line(system_clock::time_point(std::chrono::seconds(-5)), "before 1970"),
            "0 before 1970\n");
  EXPECT_EQ(log_line(system_clock::time_point(std::chrono::milliseconds(1999)), ""), "1 \n");
}

TEST(Log, AnEventStaysOneLineOfValidUtf8) {
  struct Row {
    std::string message;
    std::string logged;
  };
  const Row rows[] = {
      {"a\nb", "a\\nb"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"del\x7f", "del\\x7f"},
      {"\x1f\x20", "\\x1f "},
      {"na\xc3\xafve \xe2\x9c\x93", "na\xc3\xafve \xe2\x9c\x93"},  // UTF-8 stays as it is
      {"C:\\path", "C:\\path"},
      // Unicode line breaks split lines for some readers.
      {"a\xc2\x85"
       "b\xe2\x80\xa8"
       "c\xe2\x80\xa9"
       "d",
       "a\\u0085b\\u2028c\\u2029d"},
      // Bytes that are not UTF-8 are replaced, never written as they came.
      {"caf\xe9 \xc2", "caf\xef\xbf\xbd \xef\xbf\xbd"},
      {"\xe2\x80", "\xef\xbf\xbd"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(log_line(std::chrono::system_clock::time_point(), row.message),
              "0 " + row.logged + "\n")
        << row.logged;
}

}  // namespace
}  // namespace mirvane
