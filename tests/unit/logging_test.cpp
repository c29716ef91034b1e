// Where the log lives by platform, and how tokens are masked.
#include <gtest/gtest.h>

#include "daemon/logging.hpp"

namespace mirvane {
namespace {

using daemon::Env;
using daemon::Os;

// log_path picks the log's location from the platform and the environment, and yields nothing when
// no home is known.
TEST(LogPath, ByPlatform) {
  // state_home defaults to nullopt so rows that leave the state home unset can omit it.
  struct Row {
    const char* name;
    Os os;
    std::optional<std::string> home;
    std::optional<std::string> appdata;
    std::optional<std::string> path;
    std::optional<std::string> state_home = std::nullopt;
  };
  // On Linux an absolute state home replaces ~/.local/state, while a relative one falls back to
  // it; Mac always uses Library/Logs; Windows prefers appdata over home. Windows still yields
  // nothing without a home, even when appdata is set.
  const Row rows[] = {
      {"linux state home", Os::Linux, "/home/a", std::nullopt, "/s/mirvane/desktop.log", "/s"},
      {"linux relative state home is not used", Os::Linux, "/home/a", std::nullopt,
       "/home/a/.local/state/mirvane/desktop.log", "s"},
      {"mac ignores the state home", Os::Mac, "/Users/a", std::nullopt,
       "/Users/a/Library/Logs/Mirvane/desktop.log", "/s"},
      {"mac", Os::Mac, "/Users/a", std::nullopt, "/Users/a/Library/Logs/Mirvane/desktop.log"},
      {"linux", Os::Linux, "/home/a", "/ignored", "/home/a/.local/state/mirvane/desktop.log"},
      {"windows appdata", Os::Windows, "C:/Users/a", "C:/AppData",
       "C:/AppData/Mirvane/desktop.log"},
      {"windows home", Os::Windows, "C:/Users/a", std::nullopt, "C:/Users/a/Mirvane/desktop.log"},
      {"mac no home", Os::Mac, std::nullopt, std::nullopt, std::nullopt},
      {"linux no home", Os::Linux, std::nullopt, std::nullopt, std::nullopt},
      {"windows no home despite appdata", Os::Windows, std::nullopt, "C:/AppData", std::nullopt},
  };
  // Each row gets a fresh Env, so a field set by one row never leaks into the next.
  for (const Row& row : rows) {
    Env env;
    env.home = row.home;
    env.appdata = row.appdata;
    env.xdg_state_home = row.state_home;
    const auto path = daemon::log_path(row.os, env);
    // The path is compared as a string, with an absent path mapped to nullopt, so "no log" rows
    // check that nothing was produced at all.
    EXPECT_EQ(path ? std::optional(path->string()) : std::nullopt, row.path) << row.name;
  }
}

// redact masks the value of every key ending in "token=" up to the next '&' or the end of the
// text, and masks every known token wherever it appears, even across key and value boundaries.
TEST(Redact, MasksEveryTokenValueAndEveryKnownToken) {
  struct Row {
    const char* name;
    std::string in;
    std::vector<std::string> known;
    std::string out;
  };
  // Matching is case sensitive, and an empty value is still replaced. An empty known token changes
  // nothing, and a token repeated back to back ("s3s3") collapses into one REDACTED.
  const Row rows[] = {
      {"no token", "loading http://127.0.0.1:8080/", {}, "loading http://127.0.0.1:8080/"},
      {"token then params",
       "http://127.0.0.1:5/?token=abc-_1&x=2&y=3",
       {},
       "http://127.0.0.1:5/?token=REDACTED&x=2&y=3"},
      {"token at end",
       "http://127.0.0.1:5/?a=1&token=abc",
       {},
       "http://127.0.0.1:5/?a=1&token=REDACTED"},
      {"empty value at end", "see token=", {}, "see token=REDACTED"},
      {"empty value before amp", "token=&a", {}, "token=REDACTED&a"},
      {"two tokens", "token=one&token=two", {}, "token=REDACTED&token=REDACTED"},
      {"a longer key first", "?notoken=1&token=SECRET", {}, "?notoken=REDACTED&token=REDACTED"},
      {"the token twice", "?token=A&x=1&token=SECRET", {}, "?token=REDACTED&x=1&token=REDACTED"},
      {"longer key", "?csrftoken=secret&b", {}, "?csrftoken=REDACTED&b"},
      {"in a fragment", "/#token=s", {}, "/#token=REDACTED"},
      {"case sensitive", "TOKEN=s", {}, "TOKEN=s"},
      {"empty text", "", {}, ""},
      {"a known token anywhere", "GET /s3cr3t/x s3cr3t", {"s3cr3t"}, "GET /REDACTED/x REDACTED"},
      {"a known token twice in a row", "s3s3", {"s3"}, "REDACTED"},
      {"a known token in a value", "?token=s3cr3t&a", {"s3cr3t"}, "?token=REDACTED&a"},
      {"a known token that ends the key", "xxtoken=abc", {"xxtoken"}, "REDACTED=REDACTED"},
      {"a known token across the end of a value", "token=ab&cd", {"b&c"}, "token=REDACTEDd"},
      {"the newest of several known tokens", "old new", {"old", "new"}, "REDACTED REDACTED"},
      {"an empty known token", "abc", {""}, "abc"},
  };
  // Each row passes its own list of known tokens, so the rows share no state.
  for (const Row& row : rows) EXPECT_EQ(daemon::redact(row.in, row.known), row.out) << row.name;
}

}  // namespace
}  // namespace mirvane
