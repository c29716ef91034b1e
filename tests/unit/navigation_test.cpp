// The navigation policy.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include "bridge.hpp"
#include "log.hpp"
#include "navigation.hpp"
#include "test_support.hpp"

namespace mirvane {
namespace {

using testing::RecordingApp;
using testing::ScopedEnv;
using testing::TempDir;

TEST(NavigationPolicy, EveryRowInOrder) {
  const NavigationRules with_asset_host{"mirvane", "assets.localhost", "retry.mirvane.invalid"};
  const NavigationDecision stay{true, SideEffect::None};
  const NavigationDecision blocked{false, SideEffect::LogBlocked};
  const NavigationDecision external{false, SideEffect::OpenExternal};
  const NavigationDecision retry{false, SideEffect::Retry};
  const NavigationDecision home{false, SideEffect::Home};
  const NavigationDecision cannot_show{false, SideEffect::CannotShow};
  struct Row {
    std::string url;
    NavigationDecision decision;
  };
  const Row rows[] = {
      {"mirvane://localhost/index.html", stay},
      {"about:blank", stay},
      {"about:srcdoc", stay},
      {"mailto:help@example.org", blocked},
      {"file:///etc/passwd", blocked},
      {"data:text/html,hi", blocked},
      {"javascript:alert(1)", blocked},
      {"http://assets.localhost/index.html", stay},
      {"https://assets.localhost/x", stay},
      {"ftp://assets.localhost/x", blocked},
      {"http://retry.mirvane.invalid/retry", retry},
      {"http://retry.mirvane.invalid:8080/retry?x=1#y", retry},
      {"http://retry.mirvane.invalid/retry/", external},
      {"http://retry.mirvane.invalid/", external},
      {"http://retry.mirvane.invalid/home", home},
      {"http://retry.mirvane.invalid/home?x=1", home},
      {"http://retry.mirvane.invalid/home/", external},
      {"https://retry.mirvane.invalid/home", external},
      {"https://retry.mirvane.invalid/retry", external},
      {"http://127.0.0.1:5000/anything?token=t", stay},
      {"http://localhost/", stay},
      {"http://localhost:1/x", stay},
      {"https://127.0.0.1:5000/", external},
      {"https://localhost/", external},
      {"http://[::1]:5000/", external},
      {"http://127.0.0.2/", external},
      {"http://example.org/", external},
      {"https://example.org/docs", external},
      {"ftp://files.example.org/x", blocked},
      {"ws://127.0.0.1:5000/", blocked},
  };
  for (const Row& row : rows) {
    const auto url = parse_url(row.url);
    ASSERT_TRUE(url) << row.url;
    EXPECT_EQ(decide_navigation(*url, with_asset_host), row.decision) << row.url;
    // The window's own page is decided the same way, but for a blank page.
    const bool blank = url->scheme == "about";
    EXPECT_EQ(decide_navigation(*url, with_asset_host, Place::TopLevel),
              blank ? cannot_show : row.decision)
        << row.url << " at the top level";
  }
  // This build has no asset host: the same host is just another external site.
  EXPECT_EQ(decide_navigation(*parse_url("http://assets.localhost/x"), window_rules()), external);
  EXPECT_EQ(decide_navigation(*parse_url("http://retry.mirvane.invalid/retry"), window_rules()),
            retry);
  EXPECT_EQ(decide_navigation(*parse_url(status_page_url), window_rules()), stay);
}

TEST(NavigationPolicy, BlockedNavigationsLogOnlyTheScheme) {
  TempDir home;
  ScopedEnv home_env("HOME", home.path().string());
  auto app = std::make_shared<RecordingApp>();
  for (const char* text : {"mailto:a@b.c", "file:///etc/passwd", "ftp://h.example/p?token=x"}) {
    const auto url = parse_url(text);
    EXPECT_FALSE(allow_navigation(app, *url, text));
  }
  EXPECT_TRUE(allow_navigation(app, *parse_url("http://127.0.0.1:1/?token=x"),
                               "http://127.0.0.1:1/?token=x"));
  EXPECT_EQ(
      testing::log_messages(home.path()),
      (std::vector<std::string>{"blocked a navigation to mailto", "blocked a navigation to file",
                                "blocked a navigation to ftp"}));
}

// A load that reached the window's top level: a blank page there strands the window (its reload
// stays blank), so the status page comes back with Retry; every page it can show stays.
TEST(NavigationPolicy, ABlankPageAtTheTopLevelBringsTheStatusPageBack) {
  TempDir home;
  ScopedEnv home_env("HOME", home.path().string());
  RecordingApp app;
  for (const char* shown :
       {"http://127.0.0.1:5/?token=t", status_page_url, "mirvane://localhost/quit", "not a url"})
    EXPECT_TRUE(top_level_load(app, shown)) << shown;
  EXPECT_TRUE(app.requests().empty());
  EXPECT_FALSE(top_level_load(app, "about:blank"));
  EXPECT_EQ(app.requests(), std::vector<std::string>{"leave for the status page"});
  const auto call = *app.shell().last_call.lock();
  ASSERT_TRUE(call);
  EXPECT_EQ(call->function, "failed");
  EXPECT_EQ(call->args.back(), headline_cannot_show);
  EXPECT_TRUE(retry_offered(app.shell()));
  EXPECT_FALSE(top_level_load(app, "about:srcdoc#token=x"));
  EXPECT_EQ(
      testing::log_messages(home.path()),
      (std::vector<std::string>{cannot_show_blank,
                                "the page went to an about: page, which the window cannot show"}));
}

// A window on a page, with a fake xdg-open on PATH that records what it is asked to open.
class WindowRequests : public ::testing::Test {
 protected:
  WindowRequests() {
    testing::write_file(bin.path() / "xdg-open",
                        "#!/bin/sh\necho \"$1\" >>" + record.string() + "\n");
    std::filesystem::permissions(bin.path() / "xdg-open", std::filesystem::perms::owner_all);
  }
  std::vector<std::string> opened(std::size_t expected) {
    testing::eventually([&] { return lines(testing::read_file(record)).size() >= expected; });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // and nothing more comes
    return lines(testing::read_file(record));
  }
  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  TempDir bin;
  TempDir home;
  std::filesystem::path record = bin.path() / "opened";
  ScopedEnv home_env{"HOME", home.path().string()};
  ScopedEnv path{"PATH", bin.path().string() + ":/usr/bin:/bin"};
  std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
  NavigationMemory memory;
  NavigationMemory::Clock::time_point start = NavigationMemory::Clock::now();
};

TEST_F(WindowRequests, WhatEachWayOfOpeningLeadsTo) {
  struct Row {
    const char* url;
    Opening opening;
    bool gesture;
    WindowAction action;
  };
  const Row rows[] = {
      {"http://127.0.0.1:5/next", Opening::InPlace, false, WindowAction::Proceed},
      {"http://127.0.0.1:5/next", Opening::NewWindow, true, WindowAction::LoadHere},
      {"http://127.0.0.1:5/next", Opening::ScriptedWindow, true, WindowAction::LoadHere},
      {"http://127.0.0.1:5/next", Opening::ScriptedWindow, false, WindowAction::Cancel},
      {"https://example.org/blank", Opening::NewWindow, true, WindowAction::Cancel},
      {"https://example.org/popup", Opening::ScriptedWindow, false, WindowAction::Cancel},
      {"mailto:a@b.c", Opening::NewWindow, true, WindowAction::Cancel},
      {"", Opening::InPlace, true, WindowAction::Cancel},
      // A frame's blank page stays in the frame; a new window's would land here, at the top.
      {"about:blank", Opening::InPlace, false, WindowAction::Proceed},
      {"about:blank", Opening::NewWindow, true, WindowAction::Cancel},
      {"about:blank", Opening::ScriptedWindow, true, WindowAction::Cancel},
  };
  for (const Row& row : rows)
    EXPECT_EQ(handle_navigation(app, {row.url, row.opening, row.gesture, false}, memory, start),
              row.action)
        << row.url << " " << static_cast<int>(row.opening) << " " << row.gesture;
  auto seen = opened(2);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"https://example.org/blank", "mailto:a@b.c"}))
      << "a popup nobody clicked for opens nothing";
}

// A mail link goes to the desktop's mail handler through the browser's opener when the user
// clicks it; a page that goes there by itself is blocked and logged by scheme, like any other.
TEST_F(WindowRequests, MailLinksOpenOnlyFromAClick) {
  struct Row {
    const char* url;
    Opening opening;
    bool gesture;
  };
  const Row rows[] = {
      {"mailto:help@example.org?subject=Hi", Opening::InPlace, true},
      {"mailto:frame@example.org", Opening::InPlace, false},
      {"mailto:popup@example.org", Opening::ScriptedWindow, false},
      {"mailto:window@example.org", Opening::NewWindow, true},
  };
  for (const Row& row : rows)
    EXPECT_EQ(handle_navigation(app, {row.url, row.opening, row.gesture, false}, memory, start),
              WindowAction::Cancel)
        << row.url;
  auto seen = opened(2);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"mailto:help@example.org?subject=Hi",
                                            "mailto:window@example.org"}));
  EXPECT_EQ(testing::log_messages(home.path()),
            std::vector<std::string>{"blocked a navigation to mailto"});
}

// A window a click opened with window.open(): its blank document stays in it, its first real
// navigation goes where the policy sends it and ends it, and a download out of it was asked for.
TEST_F(WindowRequests, AHiddenWindowsFirstNavigationGoesThroughThePolicy) {
  struct Row {
    const char* url;
    HiddenWindowStep step;
  };
  const Row rows[] = {
      {"about:blank", {WindowAction::Proceed, false}},
      {"http://127.0.0.1:5/files/report.csv?ticket=1", {WindowAction::LoadHere, true}},
      {"https://example.org/elsewhere", {WindowAction::Cancel, true}},
      {"file:///etc/passwd", {WindowAction::Cancel, true}},
      {"about:srcdoc", {WindowAction::Proceed, false}},
      {"not a url", {WindowAction::Cancel, true}},
  };
  for (const Row& row : rows)
    EXPECT_EQ(handle_hidden_window_navigation(app, {row.url, Opening::ScriptedWindow, true, false},
                                              memory, start),
              row.step)
        << row.url;
  EXPECT_EQ(opened(1), std::vector<std::string>{"https://example.org/elsewhere"});
  EXPECT_EQ(testing::log_messages(home.path()),
            std::vector<std::string>{"blocked a navigation to file"});
  user_input(memory);  // the click that opened the window
  EXPECT_TRUE(download_allowed(memory, "http://127.0.0.1:5/files/report.csv?ticket=1"));

  // Without a click nothing goes anywhere.
  EXPECT_EQ(
      handle_hidden_window_navigation(
          app, {"http://127.0.0.1:5/x", Opening::ScriptedWindow, false, false}, memory, start),
      (HiddenWindowStep{WindowAction::Cancel, true}));
}

// A page opens the browser without a click only once it has loaded (a frame's request arrives
// while it loads), and then at most once a second; a click always opens it.
TEST_F(WindowRequests, PagesOpenTheBrowserByThemselvesSparingly) {
  using namespace std::chrono_literals;
  struct Step {
    const char* url;
    bool gesture;
    bool loading;
    std::chrono::milliseconds at;
  };
  const Step steps[] = {
      {"https://example.org/framed", false, true, 0ms},
      {"https://example.org/framed-too", false, true, 10ms},
      {"https://example.org/clicked", true, true, 20ms},
      {"https://example.org/first", false, false, 100ms},
      {"https://example.org/again", false, false, 600ms},
      {"https://example.org/clicked-again", true, false, 700ms},
      {"https://example.org/later", false, false, 1100ms},
  };
  for (const Step& step : steps)
    EXPECT_EQ(handle_navigation(app, {step.url, Opening::InPlace, step.gesture, step.loading},
                                memory, start + step.at),
              WindowAction::Cancel);
  page_started(memory);
  handle_navigation(app, {"https://example.org/next-page-frame", Opening::InPlace, false, true},
                    memory, start + 2s);

  // The openers run side by side, so they may record in any order.
  auto seen = opened(4);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "https://example.org/clicked", "https://example.org/clicked-again",
                      "https://example.org/first", "https://example.org/later"}));
  EXPECT_EQ(testing::log_messages(home.path()),
            (std::vector<std::string>{
                "blocked a page from opening https://example.org in the browser while it loads",
                "did not open https://example.org in the browser: the page asked again within 1 "
                "second without a click",
                "blocked a page from opening https://example.org in the browser while it loads"}));
}

// A download is offered only when a click asked for the load it comes out of.
TEST_F(WindowRequests, DownloadsOnlyFromAClick) {
  const std::string clicked = "http://127.0.0.1:5/files/a.sh";
  const std::string scripted = "http://127.0.0.1:5/files/b.sh";
  handle_navigation(app, {clicked, Opening::InPlace, true, false}, memory, start);
  handle_navigation(app, {scripted, Opening::InPlace, false, false}, memory, start);
  user_input(memory);
  EXPECT_FALSE(download_allowed(memory, scripted));
  EXPECT_FALSE(download_allowed(memory, "http://127.0.0.1:5/never-loaded"));
  EXPECT_TRUE(download_allowed(memory, clicked));
  for (int i = 0; i < 20; ++i)
    handle_navigation(app,
                      {"http://127.0.0.1:5/" + std::to_string(i), Opening::InPlace, false, false},
                      memory, start);
  user_input(memory);
  EXPECT_FALSE(download_allowed(memory, clicked)) << "only the last few loads are remembered";
  download_asked(memory, scripted);  // from the context menu
  EXPECT_TRUE(download_allowed(memory, scripted));
  log("the next line");  // brings the count of the refusals left out
  const std::string refused =
      "refused a download that a page started without a click: http://127.0.0.1";
  EXPECT_EQ(testing::log_messages(home.path()),
            (std::vector<std::string>{refused, refused + " (2 more like this)", "the next line"}));
}

// One click allows one download: a page that carries one click into many loads of a file (its
// timers keep the click's gesture) gets one save dialog; the next click allows the next.
TEST_F(WindowRequests, OneClickAllowsOneDownload) {
  const std::string file = "http://127.0.0.1:5/files/a.sh";
  const std::string other = "http://127.0.0.1:5/files/b.sh";
  struct Step {
    const char* what;
    int clicks;  // clicks or key presses first
    std::string url;
    bool allowed;
  };
  const Step steps[] = {
      {"the click's download", 1, file, true},
      {"a repeat of it", 0, file, false},
      {"a repeat to another file", 0, other, false},
      {"one more repeat", 0, file, false},
      {"the next click", 1, file, true},
      {"two clicks, then a download", 2, other, true},
      {"and a second one", 0, other, false},
  };
  for (const Step& step : steps) {
    handle_navigation(app, {step.url, Opening::InPlace, true, false}, memory, start);
    for (int click = 0; click < step.clicks; ++click) user_input(memory);
    EXPECT_EQ(download_allowed(memory, step.url), step.allowed) << step.what;
  }
  // From the context menu: the menu's own choice, once.
  download_asked(memory, other);
  EXPECT_TRUE(download_allowed(memory, other));
  EXPECT_FALSE(download_allowed(memory, other));
  log("the next line");  // brings the count of the refusals left out
  const std::string refused =
      "refused a download that a page started without a click: http://127.0.0.1";
  EXPECT_EQ(testing::log_messages(home.path()),
            (std::vector<std::string>{refused, refused + " (4 more like this)", "the next line"}));
}

// A download from the context menu is a load of the link whose answer is saved, not shown:
// that one answer only, and only until the window goes anywhere else.
TEST_F(WindowRequests, TheContextMenusDownloadSavesOnlyItsOwnAnswer) {
  const std::string link = "http://127.0.0.1:5/files/notes.txt";
  download_asked(memory, link);
  EXPECT_EQ(handle_navigation(app, {link, Opening::InPlace, false, false}, memory, start),
            WindowAction::Proceed);
  EXPECT_FALSE(save_response(memory, "http://127.0.0.1:5/other"));
  EXPECT_TRUE(save_response(memory, link));
  EXPECT_FALSE(save_response(memory, link)) << "saved once";
  EXPECT_TRUE(download_allowed(memory, link));

  download_asked(memory, link);
  handle_navigation(app, {"http://127.0.0.1:5/about", Opening::InPlace, true, false}, memory,
                    start);
  EXPECT_FALSE(save_response(memory, link)) << "the window went elsewhere first";
}

}  // namespace
}  // namespace mirvane
