// The state file: where it is and what is accepted.
#include <gtest/gtest.h>

#include "daemon/state.hpp"

namespace mirvane {
namespace {

using daemon::ServeState;
namespace fs = std::filesystem;

// A default Env has no home, so there is no path. With home "/h", the path is joined beneath it.
TEST(StatePath, UnderHomeOnEveryPlatform) {
  daemon::Env env;
  EXPECT_EQ(daemon::state_path(env), std::nullopt);
  env.home = "/h";
  EXPECT_EQ(daemon::state_path(env), fs::path("/h/.config/mirvane/serve.json"));
}

TEST(ParseState, AcceptsOnlyWellFormedFiles) {
  // The text must be one JSON object, though whitespace around it is allowed. A byte-order mark,
  // trailing text, a second value, an array or a string at the top level, or an empty or cut-off
  // text are all refused. Unknown keys and any key order are allowed.
  struct Row {
    const char* name;
    std::string text;
    // nullopt here means parse_state must reject the text.
    std::optional<ServeState> state;
  };
  // The token mixes upper and lower case letters, a digit, a dash and an underscore, all accepted.
  // A dot, equals sign, space, non-ASCII byte, empty string or non-string are refused.
  const ServeState ok{"tok-EN_9", "http://127.0.0.1:8080/", 8080};
  // The port must be a plain JSON integer from 1 to 65535. 80.0 and 8e1 are refused even though
  // they equal 80. 18446744073709551696 is 2^64 + 80, which would wrap to 80 in 64 bits and match
  // the url; it must be refused instead.
  const Row rows[] = {
      {"minimal", R"({"port":8080,"token":"tok-EN_9","url":"http://127.0.0.1:8080/"})", ok},
      {"whitespace, key order, extra keys",
       " \n\t{\"extra\":[1,{}],\"url\":\"http://127.0.0.1:8080/"
       "\",\"token\":\"tok-EN_9\",\"port\":8080}\r\n ",
       ok},
      {"path and query kept whole",
       R"({"port":1,"token":"t","url":"http://127.0.0.1:1/a/b?token=t&x=1"})",
       ServeState{"t", "http://127.0.0.1:1/a/b?token=t&x=1", 1}},
      {"highest port", R"({"port":65535,"token":"t","url":"http://127.0.0.1:65535/"})",
       ServeState{"t", "http://127.0.0.1:65535/", 65535}},
      {"port 0", R"({"port":0,"token":"t","url":"http://127.0.0.1:0/"})", std::nullopt},
      {"port 65536", R"({"port":65536,"token":"t","url":"http://127.0.0.1:65536/"})", std::nullopt},
      {"negative port", R"({"port":-80,"token":"t","url":"http://127.0.0.1:-80/"})", std::nullopt},
      {"fraction", R"({"port":80.0,"token":"t","url":"http://127.0.0.1:80/"})", std::nullopt},
      {"exponent", R"({"port":8e1,"token":"t","url":"http://127.0.0.1:80/"})", std::nullopt},
      {"port as string", R"({"port":"80","token":"t","url":"http://127.0.0.1:80/"})", std::nullopt},
      {"huge port", R"({"port":18446744073709551696,"token":"t","url":"http://127.0.0.1:80/"})",
       std::nullopt},
      {"port missing", R"({"token":"t","url":"http://127.0.0.1:80/"})", std::nullopt},
      {"empty token", R"({"port":80,"token":"","url":"http://127.0.0.1:80/"})", std::nullopt},
      {"token with dot", R"({"port":80,"token":"a.b","url":"http://127.0.0.1:80/"})", std::nullopt},
      {"token with equals", R"({"port":80,"token":"a=b","url":"http://127.0.0.1:80/"})",
       std::nullopt},
      {"token with space", R"({"port":80,"token":"a b","url":"http://127.0.0.1:80/"})",
       std::nullopt},
      {"token non-ascii", "{\"port\":80,\"token\":\"t\xc3\xa9\",\"url\":\"http://127.0.0.1:80/\"}",
       std::nullopt},
      {"token not a string", R"({"port":80,"token":5,"url":"http://127.0.0.1:80/"})", std::nullopt},
      {"localhost url", R"({"port":80,"token":"t","url":"http://localhost:80/"})", std::nullopt},
      {"url for another port", R"({"port":80,"token":"t","url":"http://127.0.0.1:81/"})",
       std::nullopt},
      {"url port with leading zero", R"({"port":80,"token":"t","url":"http://127.0.0.1:080/"})",
       std::nullopt},
      {"url without slash", R"({"port":80,"token":"t","url":"http://127.0.0.1:80"})", std::nullopt},
      {"https url", R"({"port":80,"token":"t","url":"https://127.0.0.1:80/"})", std::nullopt},
      {"url missing", R"({"port":80,"token":"t"})", std::nullopt},
      {"top-level array", R"([{"port":80,"token":"t","url":"http://127.0.0.1:80/"}])",
       std::nullopt},
      {"top-level string", R"("http://127.0.0.1:80/")", std::nullopt},
      {"byte-order mark",
       "\xEF\xBB\xBF{\"port\":80,\"token\":\"t\",\"url\":\"http://127.0.0.1:80/\"}", std::nullopt},
      {"trailing garbage", R"({"port":80,"token":"t","url":"http://127.0.0.1:80/"} x)",
       std::nullopt},
      {"two values", R"({"port":80,"token":"t","url":"http://127.0.0.1:80/"}{})", std::nullopt},
      {"empty", "", std::nullopt},
      {"truncated", R"({"port":80,"token":"t","url":"http://127.0)", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(daemon::parse_state(row.text), row.state) << row.name;
}

}  // namespace
}  // namespace mirvane
