// The page bridge, URL splitting, the navigation policy and the page-load hook.
#include <gtest/gtest.h>

#include "bridge.hpp"
#include "navigation.hpp"
#include "test_support.hpp"
#include "url.hpp"

namespace mirvane {
namespace {

using testing::RecordingApp;
using testing::ScopedEnv;
using testing::TempDir;

TEST(JsonStringLiteral, EscapesOnlyWhatJsonRequires) {
  struct Row {
    std::string in;
    std::string out;
  };
  const Row rows[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"q\"b\\n\nt\t", R"("q\"b\\n\nt\t")"},
      {"\b\f\r", R"("\b\f\r")"},
      {std::string("\x01\x1f") + '\0', R"("\u0001\u001f\u0000")"},
      {"\x1b", R"("\u001b")"},
      {"/ \x7f \xc3\xa9 \xe2\x9c\x93", "\"/ \x7f \xc3\xa9 \xe2\x9c\x93\""},
      {"</script>", R"("</script>")"},
  };
  for (const Row& row : rows) EXPECT_EQ(json_string_literal(row.in), row.out) << row.in;
}

TEST(StatusScript, Forms) {
  // Each call is guarded by "window.qx &&", so it does nothing on a page without it; arguments
  // become JSON string literals joined by a comma with no space, and none gives empty parentheses.
  EXPECT_EQ(status_script("waking", {}), "window.qx && qx.waking();");
  EXPECT_EQ(status_script("failed", {"a", "b"}), R"(window.qx && qx.failed("a","b");)");
  EXPECT_EQ(status_script("install", {"curl x | sh"}),
            R"(window.qx && qx.install("curl x | sh");)");
}

class Bridge : public ::testing::Test {
 protected:
  // Members are built in declaration order, so the folder exists before HOME points at it, and the
  // log written during a test lands there for log_messages to read.
  TempDir home;
  ScopedEnv home_env{"HOME", home.path().string()};
  RecordingApp app;
};

TEST_F(Bridge, ShowCallRecordsThenEvaluates) {
  show_call(app, "waking");
  show_call(app, "failed", {"line one\nline \"two\""});
  // The recorded call is only the latest script, replacing the earlier one, while every call is
  // sent to the page for evaluation.
  EXPECT_EQ(*app.shell().last_call.lock(), R"(window.qx && qx.failed("line one\nline \"two\"");)");
  EXPECT_EQ(app.requests(), (std::vector<std::string>{
                                "eval window.qx && qx.waking();",
                                R"(eval window.qx && qx.failed("line one\nline \"two\"");)"}));
  EXPECT_TRUE(testing::log_messages(home.path()).empty()) << "show_call logs nothing";
}

TEST_F(Bridge, NavigateLogsMaskedClearsTheReplayAndLoadsTheRealUrl) {
  show_call(app, "waking");
  // The window gets the address with its token, while the log gets the masked form; the recorded
  // call is cleared.
  navigate(app, "http://127.0.0.1:9/?token=s3cret&x=1");
  EXPECT_FALSE(app.shell().last_call.lock()->has_value());
  EXPECT_EQ(app.requests().back(), "navigate http://127.0.0.1:9/?token=s3cret&x=1");
  EXPECT_EQ(testing::log_messages(home.path()),
            std::vector<std::string>{"loading http://127.0.0.1:9/?token=REDACTED&x=1"});
  // Nothing to replay on the server's page.
  EXPECT_EQ(page_loaded(app.shell(), LoadEvent::Finished, "http://127.0.0.1:9/?token=s3cret"),
            std::nullopt);
}

TEST_F(Bridge, NavigateToSomethingThatIsNotAUrl) {
  show_call(app, "waking");
  navigate(app, "not a url");
  // An address that does not parse sends no request, yet it is still logged and the recorded call
  // is still cleared.
  EXPECT_EQ(app.requests().size(), 1u) << "the window is not touched";
  EXPECT_FALSE(app.shell().last_call.lock()->has_value());
  EXPECT_EQ(testing::log_messages(home.path()), std::vector<std::string>{"loading not a url"});
}

TEST_F(Bridge, PageLoadedLogsFinishedLoadsAndReplaysTheLastCall) {
  // Before any show_call there is nothing to replay, even on the status page.
  EXPECT_EQ(page_loaded(app.shell(), LoadEvent::Finished, "mirvane://localhost/index.html"),
            std::nullopt);
  show_call(app, "install", {"cmd"});
  // A Started event neither replays nor logs: the three log lines below come from the three
  // Finished events.
  EXPECT_EQ(page_loaded(app.shell(), LoadEvent::Started, "mirvane://localhost/index.html"),
            std::nullopt);
  EXPECT_EQ(page_loaded(app.shell(), LoadEvent::Finished, "mirvane://localhost/index.html"),
            R"(window.qx && qx.install("cmd");)");
  page_loaded(app.shell(), LoadEvent::Finished, "http://127.0.0.1:1/a?token=abc&b=2");
  EXPECT_EQ(testing::log_messages(home.path()),
            (std::vector<std::string>{"page loaded: mirvane://localhost/index.html",
                                      "page loaded: mirvane://localhost/index.html",
                                      "page loaded: http://127.0.0.1:1/a?token=REDACTED&b=2"}));
}

TEST(ParseUrl, SplitsCanonicalUrls) {
  struct Row {
    std::string text;
    std::optional<std::string> scheme;
    std::optional<std::string> host;
    std::string path;
  };
  const Row rows[] = {
      {"http://127.0.0.1:8080/a/b?q=1#f", "http", "127.0.0.1", "/a/b"},
      {"https://user:pw@Example.ORG/x", "https", "example.org", "/x"},
      {"http://[::1]:80/p", "http", "[::1]", "/p"},
      {"http://localhost", "http", "localhost", "/"},
      {"mirvane://localhost/index.html", "mirvane", "localhost", "/index.html"},
      {"mailto:help@example.org", "mailto", std::nullopt, "help@example.org"},
      {"about:blank", "about", std::nullopt, "blank"},
      {"file:///etc/passwd", "file", std::nullopt, "/etc/passwd"},
      {"ftp://files.example.org/x", "ftp", "files.example.org", "/x"},
      {"HTTP://A/", "http", "a", "/"},
      {"not a url", std::nullopt, std::nullopt, ""},
      {"/relative/path", std::nullopt, std::nullopt, ""},
      {"http://", std::nullopt, std::nullopt, ""},
      {"1http://x/", std::nullopt, std::nullopt, ""},
      {"", std::nullopt, std::nullopt, ""},
  };
  for (const Row& row : rows) {
    const auto url = parse_url(row.text);
    ASSERT_EQ(url.has_value(), row.scheme.has_value()) << row.text;
    if (!url) continue;
    EXPECT_EQ(url->scheme, *row.scheme) << row.text;
    EXPECT_EQ(url->host, row.host) << row.text;
    EXPECT_EQ(url->path, row.path) << row.text;
  }
}

TEST(NavigationPolicy, EveryRowInOrder) {
  const NavigationRules with_asset_host{"mirvane", "assets.localhost", "retry.mirvane.invalid"};
  const NavigationDecision stay{true, SideEffect::None};
  const NavigationDecision blocked{false, SideEffect::LogBlocked};
  const NavigationDecision external{false, SideEffect::OpenExternal};
  const NavigationDecision retry{false, SideEffect::Retry};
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
  }
  // This build has no asset host: the same host is just another external site.
  EXPECT_EQ(decide_navigation(*parse_url("http://assets.localhost/x"), window_rules()), external);
  EXPECT_EQ(decide_navigation(*parse_url("http://retry.mirvane.invalid/retry"), window_rules()),
            retry);
  // The status page itself must always pass the window's own rules.
  EXPECT_EQ(decide_navigation(*parse_url(status_page_url), window_rules()), stay);
}

TEST(NavigationPolicy, BlockedNavigationsLogOnlyTheScheme) {
  TempDir home;
  ScopedEnv home_env("HOME", home.path().string());
  auto app = std::make_shared<RecordingApp>();
  // The ftp row carries a token in its query; the log lines below show that only the scheme of a
  // blocked address is written.
  for (const char* text : {"mailto:a@b.c", "file:///etc/passwd", "ftp://h.example/p?token=x"}) {
    const auto url = parse_url(text);
    EXPECT_FALSE(allow_navigation(app, *url, text));
  }
  // An allowed navigation is not logged.
  EXPECT_TRUE(allow_navigation(app, *parse_url("http://127.0.0.1:1/?token=x"),
                               "http://127.0.0.1:1/?token=x"));
  EXPECT_EQ(
      testing::log_messages(home.path()),
      (std::vector<std::string>{"blocked a navigation to mailto", "blocked a navigation to file",
                                "blocked a navigation to ftp"}));
}

TEST(OpenExternal, HandsTheUrlToTheSystemOpener) {
  TempDir bin;
  const auto record = bin.path() / "opened";
  // A fake opener first on PATH records its argument count and first argument, showing the address
  // arrives as one unchanged argument, spaces included.
  testing::write_file(bin.path() / "xdg-open",
                      "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >>" + record.string() + "\n");
  std::filesystem::permissions(bin.path() / "xdg-open", std::filesystem::perms::owner_all);
  ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
  open_external("https://example.org/a b?c=1&d");
  // Polled, as the opener may finish after open_external returns.
  EXPECT_TRUE(testing::eventually([&] { return !testing::read_file(record).empty(); }));
  EXPECT_EQ(testing::read_file(record), "1|https://example.org/a b?c=1&d\n");
}

TEST(OpenExternal, NoOpenerIsIgnored) {
  TempDir empty;
  // With no opener on PATH, the call still returns without throwing.
  ScopedEnv path("PATH", empty.path().string());
  EXPECT_NO_THROW(open_external("https://example.org/"));
}

}  // namespace
}  // namespace mirvane
