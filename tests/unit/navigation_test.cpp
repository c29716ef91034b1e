// The navigation policy.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace mirvane
