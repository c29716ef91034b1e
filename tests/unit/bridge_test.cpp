// The page bridge and the page-load hook.
#include <gtest/gtest.h>

#include "bridge.hpp"
#include "test_support.hpp"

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
  // The NUL row appends '\0' after construction because building a std::string from a C string
  // stops at the first NUL. The repair rows count replacements per ill-formed part: "\xe2\x9c" cut
  // short before the closing quote is one U+FFFD, but each of the three bytes of the surrogate
  // sequence is one.
  const Row rows[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"q\"b\\n\nt\t", R"("q\"b\\n\nt\t")"},
      {"\b\f\r", R"("\b\f\r")"},
      {std::string("\x01\x1f") + '\0', R"("\u0001\u001f\u0000")"},
      {"\x1b", R"("\u001b")"},
      {"/ \x7f \xc3\xa9 \xe2\x9c\x93", "\"/ \x7f \xc3\xa9 \xe2\x9c\x93\""},
      {"</script>", R"("</script>")"},
      // Text that is not UTF-8 is repaired, one U+FFFD for each ill-formed part.
      {"caf\xe9 \xff\xfe end\xe2\x9c",
       "\"caf\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd end\xef\xbf\xbd\""},
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // a surrogate
  };
  // Streaming row.in names the failing input in the message.
  for (const Row& row : rows) EXPECT_EQ(json_string_literal(row.in), row.out) << row.in;
}

// A call with no arguments gives "qx.name();", and arguments are joined by commas with no spaces,
// each as a JSON string literal. The "window.qx &&" guard makes the script a no-op in JavaScript
// on a page without qx.
TEST(StatusScript, Forms) {
  EXPECT_EQ(status_script({"waking", {}}), "window.qx && qx.waking();");
  EXPECT_EQ(status_script({"failed", {"a", "b"}}), R"(window.qx && qx.failed("a","b");)");
  EXPECT_EQ(status_script({"install", {"curl x | sh"}}),
            R"(window.qx && qx.install("curl x | sh");)");
  EXPECT_EQ(status_script(failed_call("why")), R"(window.qx && qx.failed("why");)");
  // As these two lines show, failed_call puts the reason first and, when a headline is given,
  // appends it as a second argument; headline_stopped comes out as "tarnix serve stopped".
  EXPECT_EQ(status_script(failed_call("why", headline_stopped)),
            R"(window.qx && qx.failed("why","tarnix serve stopped");)");
}

// Members are built in declaration order, so the temporary folder exists before HOME is pointed at
// it, and HOME is set before the app is built. The log file therefore lands under `home`, where
// log_messages reads it.
class Bridge : public ::testing::Test {
 protected:
  TempDir home;
  ScopedEnv home_env{"HOME", home.path().string()};
  RecordingApp app;
};

TEST_F(Bridge, ShowCallRecordsThenEvaluates) {
  show_call(app, "waking");
  // The argument holds a newline and a quote, to show where escaping happens and where it does
  // not.
  show_call(app, "failed", {"line one\nline \"two\""});
  // last_call keeps the raw StatusCall; escaping happens only in the eval request below, where the
  // newline becomes \n and the quote \".
  EXPECT_EQ(*app.shell().last_call.lock(), (StatusCall{"failed", {"line one\nline \"two\""}}))
      << "kept as data, not as a script";
  EXPECT_EQ(app.requests(), (std::vector<std::string>{
                                "eval window.qx && qx.waking();",
                                R"(eval window.qx && qx.failed("line one\nline \"two\"");)"}));
  EXPECT_TRUE(testing::log_messages(home.path()).empty()) << "show_call logs nothing";
}

// navigate clears the replay, keeps the full URL as server_home, sends the unmasked URL to the
// window, and logs it with only the token value replaced. The x=1 parameter survives the masking.
TEST_F(Bridge, NavigateLogsMaskedClearsTheReplayAndLoadsTheRealUrl) {
  show_call(app, "waking");
  navigate(app, "http://127.0.0.1:9/?token=s3cret&x=1");
  EXPECT_FALSE(app.shell().last_call.lock()->has_value());
  EXPECT_EQ(app.requests().back(), "navigate http://127.0.0.1:9/?token=s3cret&x=1");
  EXPECT_EQ(*app.shell().server_home.lock(), "http://127.0.0.1:9/?token=s3cret&x=1")
      << "the server in use, for Home";
  EXPECT_EQ(testing::log_messages(home.path()),
            std::vector<std::string>{"loading http://127.0.0.1:9/?token=REDACTED&x=1"});
  // Nothing to replay on the server's page.
  EXPECT_EQ(page_loaded(app.shell(), LoadEvent::Finished, "http://127.0.0.1:9/?token=s3cret"),
            std::nullopt);
}

// An address the window cannot load is never reported as loading: the page shows the failure.
TEST_F(Bridge, NavigateToAnAddressTheWindowCannotLoad) {
  // This is the call expected for every address below.
  const StatusCall failed = failed_call(
      "tarnix serve announced an address this window cannot load. Run `tarnix doctor` in a "
      "terminal to see why.",
      "The page cannot be shown");
  // The three cases are text that is no URL at all, a space in the path, and a control byte in the
  // path.
  for (const std::string url :
       {"not a url", "http://127.0.0.1:8/a b?token=s3cret", "http://127.0.0.1:8/\x01"}) {
    // Each address gets a fresh RecordingApp, so its requests start empty. The log is shared
    // through HOME, which is why three lines accumulate.
    RecordingApp fresh;
    show_call(fresh, "waking");
    navigate(fresh, url);
    // The failure shows as a second eval and no navigate request is made.
    EXPECT_EQ(fresh.requests(), (std::vector<std::string>{"eval window.qx && qx.waking();",
                                                          "eval " + status_script(failed)}))
        << "the window is not pointed at it: " << url;
    EXPECT_EQ(*fresh.shell().last_call.lock(), failed) << "and the failure is replayed";
    EXPECT_FALSE(fresh.shell().server_home.lock()->has_value()) << "no server in use";
  }
  const auto lines = testing::log_messages(home.path());
  ASSERT_EQ(lines.size(), 3u);
  // The token is masked in this log line too, even though the address was never loaded.
  EXPECT_EQ(lines[1],
            "tarnix serve announced an address the window cannot load: "
            "http://127.0.0.1:8/a b?token=REDACTED");
  for (const std::string& line : lines)
    EXPECT_TRUE(line.starts_with("tarnix serve announced an address the window cannot load: "))
        << line;
}

// Only Finished events are logged, and the first one is logged even with nothing recorded. Started
// neither replays nor logs, which is why three lines appear for four calls. The log masks the
// token and keeps b=2.
TEST_F(Bridge, PageLoadedLogsFinishedLoadsAndReplaysTheLastCall) {
  EXPECT_EQ(page_loaded(app.shell(), LoadEvent::Finished, "mirvane://localhost/index.html"),
            std::nullopt);
  show_call(app, "install", {"cmd"});
  EXPECT_EQ(page_loaded(app.shell(), LoadEvent::Started, "mirvane://localhost/index.html"),
            std::nullopt);
  EXPECT_EQ(page_loaded(app.shell(), LoadEvent::Finished, "mirvane://localhost/index.html"),
            R"(window.qx && qx.install("cmd");)");
  // Never into a server's page, which may have a qx of its own.
  EXPECT_EQ(page_loaded(app.shell(), LoadEvent::Finished, "http://127.0.0.1:1/a?token=abc&b=2"),
            std::nullopt);
  EXPECT_EQ(testing::log_messages(home.path()),
            (std::vector<std::string>{"page loaded: mirvane://localhost/index.html",
                                      "page loaded: mirvane://localhost/index.html",
                                      "page loaded: http://127.0.0.1:1/a?token=REDACTED&b=2"}));
}

TEST_F(Bridge, BackToTheStatusPageRecordsTheCallThenLeaves) {
  // The test reads `shown` first, so the check below proves back_to_status_page changed it.
  const unsigned before = app.shell().shown.load();
  back_to_status_page(app, failed_call("gone", headline_stopped));
  EXPECT_EQ(*app.shell().last_call.lock(), failed_call("gone", headline_stopped));
  // Leaving makes exactly one request, with no eval; the recorded call is what the status page
  // replays once it has loaded.
  EXPECT_EQ(app.requests(), std::vector<std::string>{"leave for the status page"});
  EXPECT_NE(app.shell().shown.load(), before) << "a watcher of the server shown ends";
  EXPECT_TRUE(retry_offered(app.shell()));
}

// A failed call gives its headline, ". ", the reason, then a newline and a fixed sentence. Without
// a headline the default "tarnix serve did not start" is used, and any non-failed call gives empty
// text.
TEST(BarText, SaysWhatHappenedUnderItsHeadline) {
  EXPECT_EQ(bar_text(failed_call("The tarnix server at 127.0.0.1:5 stopped answering.",
                                 headline_stopped)),
            "tarnix serve stopped. The tarnix server at 127.0.0.1:5 stopped answering.\nThe page "
            "stays open until you leave it, so that you can copy your work.");
  EXPECT_TRUE(bar_text(failed_call("x")).starts_with("tarnix serve did not start. x\n"));
  EXPECT_EQ(bar_text({"waking", {}}), "");
}

}  // namespace
}  // namespace mirvane
