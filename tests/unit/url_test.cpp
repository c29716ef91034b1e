// Splitting the canonical URLs that the webview hands over.
#include <gtest/gtest.h>

#include "url.hpp"

namespace mirvane {
namespace {

TEST(ParseUrl, SplitsCanonicalUrls) {
  struct Row {
    std::string text;
    std::optional<std::string> scheme;
    std::optional<std::string> host;
    std::string path;
  };
  // In each row, a missing scheme means that parse_url must reject the text. The rows also show
  // that scheme and host come out lowercased, user info, port, query and fragment are dropped, and
  // an empty path becomes "/".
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
    // ASSERT ends the test on a mismatch, which stops the loop before row.scheme is dereferenced
    // for a rejected row.
    ASSERT_EQ(url.has_value(), row.scheme.has_value()) << row.text;
    if (!url) continue;
    EXPECT_EQ(url->scheme, *row.scheme) << row.text;
    // The host is compared as an optional, so a URL without an authority, such as mailto, must
    // give no host rather than an empty one.
    EXPECT_EQ(url->host, row.host) << row.text;
    EXPECT_EQ(url->path, row.path) << row.text;
  }
}

}  // namespace
}  // namespace mirvane
