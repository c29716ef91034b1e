/*
 * Rebuilds a view's context menu each time it opens. The stock items are classified,
 * plan_context_menu picks which stay, their order and where the program's own link items go, and
 * the menu is refilled from that plan. The own items come from four GActions made once per view in
 * use_window_context_menu and stored on the view; each carries the link as its string parameter.
 * Opening a link goes through the navigation policy, downloads through download_for_user. The web
 * inspector is enabled only when the developer variable asks for it, and the plan reads that
 * setting too.
 */
#include "webkit_context_menu.hpp"

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "context_menu.hpp"
#include "gtk_ptr.hpp"
#include "gtk_signal.hpp"
#include "navigation.hpp"
#include "webkit_downloads.hpp"
#include "webkit_view_state.hpp"

namespace mirvane {
namespace {

// Maps WebKit's stock actions onto the few kinds the plan knows; separators are checked before the
// action, and any action not listed becomes Other.
StockItem stock_item(WebKitContextMenuItem* item) {
  if (webkit_context_menu_item_is_separator(item)) return StockItem::Separator;
  switch (webkit_context_menu_item_get_stock_action(item)) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
      return StockItem::OpenLink;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
      return StockItem::OpenLinkInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
      return StockItem::DownloadLink;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
      return StockItem::OpenInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
      return StockItem::DownloadMedia;
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      return StockItem::Inspect;
    default:
      return StockItem::Other;
  }
}

// "Open Link" and "Open Link in Browser": the policy decides, as for a click on the link.
void on_open_link(GSimpleAction*, GVariant* parameter, WebKitWebView* view) {
  // A view without a policy ignores the click.
  const auto policy = view_policy(view);
  if (!policy) return;
  const char* uri = g_variant_get_string(parameter, nullptr);
  // The link is put to the policy as a request for a new window, with the view's memory and the
  // current time; only LoadHere makes this view load it, passing the current page's URI along as
  // download_for_user does.
  const WindowAction action =
      handle_navigation(policy->app, {uri, Opening::NewWindow, true, policy->page_loading},
                        policy->memory, std::chrono::steady_clock::now());
  if (action == WindowAction::LoadHere) load_here(view, uri, webkit_web_view_get_uri(view));
}

// "Download Linked File" and "Save Link As": both end in the save dialog.
void on_download_link(GSimpleAction*, GVariant* parameter, WebKitWebView* view) {
  download_for_user(view, g_variant_get_string(parameter, nullptr));
}

// One action per item of ours: WebKit does not tell apart two items with one action and one
// link, and only the first of them would work.
struct MenuActions {
  GObjectPtr<GSimpleAction> open_here;
  GObjectPtr<GSimpleAction> open_in_browser;
  GObjectPtr<GSimpleAction> download;
  GObjectPtr<GSimpleAction> save_as;
};

MenuActions& actions_of(WebKitWebView* view) {
  // Relies on use_window_context_menu having stored the actions on this view under this key.
  return *static_cast<MenuActions*>(g_object_get_data(G_OBJECT(view), "mirvane-menu-actions"));
}

WebKitContextMenuItem* own_item(WebKitWebView* view, OwnItem item, const char* link) {
  MenuActions& actions = actions_of(view);
  // Anything other than the first three items gets the save-as action.
  GSimpleAction* action = item == OwnItem::OpenLinkHere         ? actions.open_here.get()
                          : item == OwnItem::OpenLinkInBrowser  ? actions.open_in_browser.get()
                          : item == OwnItem::DownloadLinkedFile ? actions.download.get()
                                                                : actions.save_as.get();
  // The link travels as the action's parameter, so one shared action serves whatever link this
  // opening of the menu is for.
  return webkit_context_menu_item_new_from_gaction(G_ACTION(action), own_item_label(item),
                                                   g_variant_new_string(link));
}

gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, WebKitHitTestResult* hit,
                         gpointer) {
  std::vector<GObjectPtr<WebKitContextMenuItem>> items;
  std::vector<StockItem> stock;
  for (GList* node = webkit_context_menu_get_items(menu); node != nullptr; node = node->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(node->data);
    // Each stock item is referenced before remove_all so it survives being taken out and can be
    // appended again; items and stock share indices, which are the indices the plan refers to.
    items.emplace_back(static_cast<WebKitContextMenuItem*>(g_object_ref(item)));
    stock.push_back(stock_item(item));
  }
  // link stays null unless the hit is on a link, and the plan then gets nullopt.
  const char* link = webkit_hit_test_result_context_is_link(hit)
                         ? webkit_hit_test_result_get_link_uri(hit)
                         : nullptr;
  const auto plan = plan_context_menu(
      stock, link ? std::optional<std::string_view>(link) : std::nullopt,
      webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view)));
  webkit_context_menu_remove_all(menu);
  for (const MenuEntry& entry : plan) {
    if (const auto* index = std::get_if<std::size_t>(&entry)) {
      // The plan's index picks a stock item as it was read above.
      webkit_context_menu_append(menu, items[*index].get());
    } else {
      webkit_context_menu_append(menu, own_item(view, std::get<OwnItem>(entry), link));
    }
  }
  // A TRUE return from this handler stops WebKit from showing the menu.
  return webkit_context_menu_get_n_items(menu) == 0;  // an empty menu is not shown
}

}  // namespace

void use_window_context_menu(WebKitWebView* view) {
  // Set before any menu opens, since on_context_menu passes this setting to the plan.
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view),
                                              inspector_wanted(g_getenv(inspector_variable)));
  using Activate = void (*)(GSimpleAction*, GVariant*, WebKitWebView*);
  const auto action = [view](const char* name, Activate activate) {
    GObjectPtr<GSimpleAction> made(g_simple_action_new(name, G_VARIANT_TYPE_STRING));
    connect(made.get(), "activate", activate, view);
    return made;
  };
  // The two open items share on_open_link and the two download items share on_download_link; they
  // are still separate actions, as MenuActions explains.
  auto* actions = new MenuActions{
      action("open-link-here", on_open_link), action("open-link-in-browser", on_open_link),
      action("download-linked-file", on_download_link), action("save-link-as", on_download_link)};
  // The view owns the actions: they are deleted when its data under this key is destroyed, at
  // finalization or on replacement.
  g_object_set_data_full(G_OBJECT(view), "mirvane-menu-actions", actions,
                         [](gpointer owned) { delete static_cast<MenuActions*>(owned); });
  // The handler gets no user data; it finds the actions through the view.
  connect(view, "context-menu", on_context_menu, nullptr);
}

}  // namespace mirvane
