// Back and forward: the keys, the mouse's buttons and WebKit's own steps, never onto a status
// page that has nothing current to show.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gtk_ptr.hpp"
#include "gtk_signal.hpp"
#include "webkit_main_view.hpp"

namespace mirvane {
namespace {

// The addresses of the history in one direction (-1 back, +1 forward), nearest first.
std::vector<std::string> history_pages(WebKitWebView* view, int direction) {
  WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(view);
  std::vector<std::string> pages;
  for (int step = direction;; step += direction) {
    WebKitBackForwardListItem* item = webkit_back_forward_list_get_nth_item(list, step);
    if (item == nullptr) return pages;
    const char* uri = webkit_back_forward_list_item_get_uri(item);
    pages.emplace_back(uri ? uri : "");
  }
}

// The mouse's back and forward buttons (8 and 9), as in every browser.
void on_mouse_button(GtkGestureClick* gesture, int, double, double, ViewState* state) {
  const guint button = gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture));
  if (button != 8 && button != 9) return;
  gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
  go_through_history(state->view, button == 8 ? -1 : +1);
}

}  // namespace

void go_through_history(WebKitWebView* view, int direction) {
  const auto target =
      history_target(state_of_view(view).app->shell(), history_pages(view, direction));
  if (!target) return;
  WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(view);
  const int step = direction * static_cast<int>(*target + 1);
  webkit_web_view_go_to_back_forward_list_item(view,
                                               webkit_back_forward_list_get_nth_item(list, step));
}

// Cancelled, and taken past that page instead once the decision is done.
bool skip_stale_status_page(WebKitWebView* view, WebKitNavigationAction* action, const char* uri) {
  ViewState& state = state_of_view(view);
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_BACK_FORWARD ||
      !stale_status_page(state.app->shell(), uri))
    return false;
  WebKitBackForwardListItem* back =
      webkit_back_forward_list_get_back_item(webkit_web_view_get_back_forward_list(view));
  const char* back_uri = back ? webkit_back_forward_list_item_get_uri(back) : nullptr;
  const int direction = back_uri && std::string_view(back_uri) == uri ? -1 : +1;
  using Step = std::pair<GObjectPtr<WebKitWebView>, int>;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* step = static_cast<Step*>(data);
        go_through_history(step->first.get(), step->second);
        return G_SOURCE_REMOVE;
      },
      new Step(GObjectPtr<WebKitWebView>(WEBKIT_WEB_VIEW(g_object_ref(view))), direction),
      [](gpointer data) { delete static_cast<Step*>(data); });
  return true;
}

void follow_mouse_history_buttons(ViewState& state) {
  GtkGesture* mouse_buttons = gtk_gesture_click_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(mouse_buttons), 0);  // any: 8 and 9 wanted
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(mouse_buttons),
                                             GTK_PHASE_CAPTURE);
  connect(mouse_buttons, "pressed", on_mouse_button, &state);
  gtk_widget_add_controller(GTK_WIDGET(state.view), GTK_EVENT_CONTROLLER(mouse_buttons));
}

}  // namespace mirvane
