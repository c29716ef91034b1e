/*
 * Turns the webview's context menu into the menu shown. Stock items that would do nothing or be
 * refused are dropped, and the inspector stays only on request. The window's own link items go
 * where the stock link items stood. own_items_for chooses those items from the link under the
 * pointer, kept and link_item classify each stock item, and plan_context_menu builds the list and
 * then removes stray separators. Entries name stock items by index, so they must be read against
 * the same stock list.
 */
#include "context_menu.hpp"

#include <cstring>
#include <utility>

#include "navigation.hpp"
#include "url.hpp"

namespace mirvane {
namespace {

// No link, or one that does not parse, gives nothing. A local server link gives open, download and
// save. Any other link gets "open in browser" only when the navigation rules would send it
// outside.
std::vector<OwnItem> own_items_for(std::optional<std::string_view> link) {
  const auto url = link ? parse_url(*link) : std::nullopt;
  if (!url) return {};
  if (local_server_address(*url))
    return {OwnItem::OpenLinkHere, OwnItem::DownloadLinkedFile, OwnItem::SaveLinkAs};
  if (decide_navigation(*url, window_rules()).effect == SideEffect::OpenExternal)
    return {OwnItem::OpenLinkInBrowser};
  return {};
}

// Link and media items go in every case, since the window's own items replace them. The final
// return is reached only by a value outside the enum.
bool kept(StockItem item, bool inspector) {
  switch (item) {
    case StockItem::OpenLink:
    case StockItem::OpenLinkInNewWindow:
    case StockItem::DownloadLink:
    case StockItem::OpenInNewWindow:
    case StockItem::DownloadMedia:
      return false;
    case StockItem::Inspect:
      return inspector;
    case StockItem::Separator:
    case StockItem::Other:
      return true;
  }
  return false;
}

bool link_item(StockItem item) {
  return item == StockItem::OpenLink || item == StockItem::OpenLinkInNewWindow ||
         item == StockItem::DownloadLink;
}

}  // namespace

const char* own_item_label(OwnItem item) {
  switch (item) {
    case OwnItem::OpenLinkHere:
      return "Open Link";
    case OwnItem::OpenLinkInBrowser:
      return "Open Link in Browser";
    case OwnItem::DownloadLinkedFile:
      return "Download Linked File";
    case OwnItem::SaveLinkAs:
      return "Save Link As";
  }
  return "";
}

std::vector<MenuEntry> plan_context_menu(const std::vector<StockItem>& stock,
                                         std::optional<std::string_view> link, bool inspector) {
  std::vector<OwnItem> own = own_items_for(link);
  std::vector<MenuEntry> plan;
  // Ours stand where the webview's link items stood, else first.
  bool placed = false;
  const auto place_own = [&] {
    if (std::exchange(placed, true)) return;
    for (OwnItem item : own) plan.emplace_back(item);
  };
  bool has_link_items = false;
  for (StockItem item : stock) has_link_items = has_link_items || link_item(item);
  // With no stock link items, the window's own items come before every stock item.
  if (!has_link_items) place_own();
  for (std::size_t i = 0; i < stock.size(); ++i) {
    // With a local server link, stock [Other, OpenLink, DownloadLink, Separator, Other] gives [0,
    // OpenLinkHere, DownloadLinkedFile, SaveLinkAs, 3, 4]. Index 1 places the items, and index 2
    // places nothing and is dropped.
    if (link_item(stock[i])) place_own();
    if (kept(stock[i], inspector)) plan.emplace_back(i);
  }

  // No separator first, last, or next to another.
  const auto separator = [&](const MenuEntry& entry) {
    // Own items are never separators: only an index naming a stock Separator counts.
    const auto* index = std::get_if<std::size_t>(&entry);
    return index != nullptr && stock[*index] == StockItem::Separator;
  };
  std::vector<MenuEntry> tidy;
  for (const MenuEntry& entry : plan) {
    // Stock [Separator, Separator, Other, Separator] keeps only index 2. The first two are skipped
    // here and the last is popped below.
    if (separator(entry) && (tidy.empty() || separator(tidy.back()))) continue;
    tidy.push_back(entry);
  }
  if (!tidy.empty() && separator(tidy.back())) tidy.pop_back();
  return tidy;
}

bool inspector_wanted(const char* variable) {
  // Only unset, "" and "0" mean off, so "false" or "no" still turns the inspector on.
  return variable != nullptr && *variable != '\0' && std::strcmp(variable, "0") != 0;
}

}  // namespace mirvane
