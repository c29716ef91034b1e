#include "webkit_popups.hpp"

#include <chrono>
#include <utility>

#include "gtk_ptr.hpp"
#include "gtk_signal.hpp"
#include "log.hpp"
#include "navigation.hpp"
#include "webkit_view_state.hpp"

namespace mirvane {
namespace {

// One hidden window. It owns the view; the view's handlers get it as their data and are
// disconnected before it goes.
struct HiddenWindow {
  GObjectPtr<WebKitWebView> view;
  GWeakRef opener;  // the window's view, which may go first
  guint timer = 0;
  bool dropping = false;

  HiddenWindow(WebKitWebView* hidden, WebKitWebView* main_view) : view(hidden) {
    g_weak_ref_init(&opener, main_view);
  }
  ~HiddenWindow() { g_weak_ref_clear(&opener); }
  HiddenWindow(const HiddenWindow&) = delete;
  HiddenWindow& operator=(const HiddenWindow&) = delete;
};

// Dropped from the main loop: never from inside one of the view's own signals.
void drop(HiddenWindow* hidden) {
  if (std::exchange(hidden->dropping, true)) return;
  if (hidden->timer != 0) g_source_remove(std::exchange(hidden->timer, 0));
  g_idle_add_once(
      [](gpointer data) {
        auto* owned = static_cast<HiddenWindow*>(data);
        g_signal_handlers_disconnect_by_data(owned->view.get(), owned);
        delete owned;
      },
      hidden);
}

gboolean on_hidden_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, HiddenWindow* hidden) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  GObjectPtr<WebKitWebView> opener(static_cast<WebKitWebView*>(g_weak_ref_get(&hidden->opener)));
  const auto policy = opener ? view_policy(opener.get()) : std::nullopt;
  if (hidden->dropping || !policy) {
    webkit_policy_decision_ignore(decision);
    drop(hidden);
    return TRUE;
  }
  // The click that opened the window asked for where it goes next, also after a round trip to
  // the server.
  const HiddenWindowStep step = handle_hidden_window_navigation(
      policy->app, {uri ? uri : "", Opening::ScriptedWindow, true, policy->page_loading},
      policy->memory, std::chrono::steady_clock::now());
  if (step.action == WindowAction::LoadHere) load_here(opener.get(), uri, referer_of(request));
  if (step.action == WindowAction::Proceed) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  if (step.drop) drop(hidden);
  return TRUE;
}

void on_hidden_close(WebKitWebView*, HiddenWindow* hidden) {
  drop(hidden);
}

}  // namespace

GtkWidget* open_hidden_window(WebKitWebView* view, WebKitNavigationAction* action) {
  // A script may not open windows by itself.
  if (!webkit_navigation_action_is_user_gesture(action)) return nullptr;
  auto* hidden_view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", view, nullptr));
  g_object_ref_sink(hidden_view);  // never put in a window: the reference is ours
  auto* hidden = new HiddenWindow(hidden_view, view);
  connect(hidden_view, "decide-policy", on_hidden_decide_policy, hidden);
  connect(hidden_view, "close", on_hidden_close, hidden);
  hidden->timer = g_timeout_add_seconds(
      static_cast<guint>(hidden_window_wait.count()),
      [](gpointer data) {
        auto* waited = static_cast<HiddenWindow*>(data);
        waited->timer = 0;
        log(hidden_window_unused);
        drop(waited);
        return G_SOURCE_REMOVE;
      },
      hidden);
  return GTK_WIDGET(hidden_view);
}

}  // namespace mirvane
