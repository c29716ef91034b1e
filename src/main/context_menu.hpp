#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

namespace mirvane {

// The webview's own context menu items, as far as the window cares.
enum class StockItem {
  OpenLink,             // in this window, as the webview does it
  OpenLinkInNewWindow,  // the window never opens a second one: does nothing
  DownloadLink,         // started without a click, so it would be refused
  OpenInNewWindow,      // an image, a frame, a video or audio: does nothing
  DownloadMedia,        // an image, a video or audio: refused like a link's download
  Inspect,              // the web inspector
  Separator,
  Other,  // copy link, back, forward, stop, reload, copy, paste, spelling...: they work
};

// The items the window puts in their place.
enum class OwnItem { OpenLinkHere, OpenLinkInBrowser, DownloadLinkedFile, SaveLinkAs };

// The text of one of the window's own items.
const char* own_item_label(OwnItem item);

// One entry of the menu as shown: a stock item by its index in the webview's menu, or one of
// the window's own.
using MenuEntry = std::variant<std::size_t, OwnItem>;

// The menu to show, from the webview's items and the link under the pointer (if any): only
// what works. A link of the local server opens here and can be downloaded; a web link opens in
// the browser; the inspector stays only when a developer asked for it.
std::vector<MenuEntry> plan_context_menu(const std::vector<StockItem>& stock,
                                         std::optional<std::string_view> link, bool inspector);

// Whether a developer asked for the web inspector: the variable is set and is not "0".
bool inspector_wanted(const char* variable);

// The variable that turns the web inspector on.
inline constexpr const char* inspector_variable = "MIRVANE_INSPECTOR";

}  // namespace mirvane
