// What the window's context menu keeps of the webview's, and what it adds.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "context_menu.hpp"

namespace mirvane {
namespace {

using S = StockItem;
using O = OwnItem;

// The webview's menus, as WebKit builds them.
const std::vector<StockItem> link_menu{S::OpenLink,     S::OpenLinkInNewWindow,
                                       S::DownloadLink, S::Other /* copy link */,
                                       S::Separator,    S::Inspect};
// Without a link the expected entries are stock positions 0 to 2 (back, forward, reload); the
// separator at 3 and Inspect at 4 show up only in the case that asks for the inspector.
const std::vector<StockItem> page_menu{S::Other /* back */, S::Other /* forward */,
                                       S::Other /* reload */, S::Separator, S::Inspect};
// With the inspector off, the image case keeps only positions 3, 4 and 7: copy link, the first
// separator and copy image. OpenInNewWindow (5), DownloadMedia (6), the separator at 8 and Inspect
// (9) are not in the expected list.
const std::vector<StockItem> image_link_menu{S::OpenLink,      S::OpenLinkInNewWindow,
                                             S::DownloadLink,  S::Other /* copy link */,
                                             S::Separator,     S::OpenInNewWindow,
                                             S::DownloadMedia, S::Other /* copy image */,
                                             S::Separator,     S::Inspect};

// `stock` is the webview's menu and `link` is the link under the pointer, or nullopt for a page
// menu. `shown` is the expected plan, in which each entry is either an OwnItem or a position in
// `stock`.
struct MenuCase {
  const char* name;
  std::vector<StockItem> stock;
  std::optional<std::string> link;
  bool inspector;
  std::vector<MenuEntry> shown;
};

// Without this overload gtest prints the struct's raw bytes when an expectation fails; this makes
// it print the case name instead.
void PrintTo(const MenuCase& c, std::ostream* out) {
  *out << c.name;
}

class ContextMenu : public ::testing::TestWithParam<MenuCase> {};

TEST_P(ContextMenu, ShowsOnlyWhatWorks) {
  const MenuCase& c = GetParam();
  // The string_view points into the parameter's own string, which outlives the call because
  // GetParam returns a reference.
  const auto link = c.link ? std::optional<std::string_view>(*c.link) : std::nullopt;
  EXPECT_EQ(plan_context_menu(c.stock, link, c.inspector), c.shown);
}

// Returns the index unchanged, so an entry written as at(3) reads as "stock item 3" rather than as
// a bare number next to the OwnItem values.
constexpr std::size_t at(std::size_t index) {
  return index;
}

INSTANTIATE_TEST_SUITE_P(
    Menus, ContextMenu,
    ::testing::Values(
        MenuCase{"server_link_opens_here_and_downloads",
                 link_menu,
                 "http://127.0.0.1:4242/files/report.csv",
                 false,
                 {O::OpenLinkHere, O::DownloadLinkedFile, O::SaveLinkAs, at(3)}},
        MenuCase{"localhost_link_is_the_servers_too",
                 link_menu,
                 "http://localhost:4242/about",
                 false,
                 {O::OpenLinkHere, O::DownloadLinkedFile, O::SaveLinkAs, at(3)}},
        MenuCase{"web_link_opens_in_the_browser_only",
                 link_menu,
                 "https://example.org/docs",
                 false,
                 {O::OpenLinkInBrowser, at(3)}},
        MenuCase{"mail_link_is_only_copied", link_menu, "mailto:help@example.org", false, {at(3)}},
        MenuCase{"script_link_is_only_copied", link_menu, "javascript:void(0)", false, {at(3)}},
        MenuCase{"https_on_loopback_goes_to_the_browser",
                 link_menu,
                 "https://127.0.0.1:4242/",
                 false,
                 {O::OpenLinkInBrowser, at(3)}},
        MenuCase{"inspector_when_asked",
                 link_menu,
                 "http://127.0.0.1:4242/",
                 true,
                 {O::OpenLinkHere, O::DownloadLinkedFile, O::SaveLinkAs, at(3), at(4), at(5)}},
        MenuCase{"page_keeps_back_forward_reload",
                 page_menu,
                 std::nullopt,
                 false,
                 {at(0), at(1), at(2)}},
        MenuCase{"page_with_inspector",
                 page_menu,
                 std::nullopt,
                 true,
                 {at(0), at(1), at(2), at(3), at(4)}},
        MenuCase{"image_link_keeps_copies_drops_new_windows_and_saves",
                 image_link_menu,
                 "http://127.0.0.1:4242/big.png",
                 false,
                 {O::OpenLinkHere, O::DownloadLinkedFile, O::SaveLinkAs, at(3), at(4), at(7)}},
        MenuCase{"nothing_left_is_nothing_shown",
                 {S::OpenLinkInNewWindow, S::Separator, S::Inspect},
                 "javascript:x()",
                 false,
                 {}},
        MenuCase{"link_without_link_items_gets_ours_first",
                 {S::Other, S::Separator, S::Other},
                 "https://example.org/",
                 false,
                 {O::OpenLinkInBrowser, at(0), at(1), at(2)}}));

// Only a missing variable, an empty value and "0" turn the inspector off; "1" and "yes" both turn
// it on.
TEST(ContextMenu, InspectorOnlyWhenTheVariableSaysSo) {
  EXPECT_FALSE(inspector_wanted(nullptr));
  EXPECT_FALSE(inspector_wanted(""));
  EXPECT_FALSE(inspector_wanted("0"));
  EXPECT_TRUE(inspector_wanted("1"));
  EXPECT_TRUE(inspector_wanted("yes"));
}

}  // namespace
}  // namespace mirvane
