// The one window: its web view's navigation and load hooks, its keys, and how it is laid out.
#include "webkit_window.hpp"

#include <adwaita.h>

#include <chrono>
#include <string>
#include <utility>

#include "bridge.hpp"
#include "connect.hpp"
#include "gtk_chrome.hpp"
#include "gtk_screen.hpp"
#include "gtk_signal.hpp"
#include "identity.hpp"
#include "log.hpp"
#include "recovery.hpp"
#include "webkit_context_menu.hpp"
#include "webkit_downloads.hpp"
#include "webkit_main_view.hpp"
#include "webkit_popups.hpp"
#include "webkit_view_state.hpp"
#include "window_state.hpp"

namespace mirvane {
namespace {

constexpr const char* state_key = "mirvane-state";

ViewState& state_of(gpointer data) {
  return *static_cast<ViewState*>(data);
}

const char* request_uri(WebKitNavigationAction* action) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  return uri ? uri : "";
}

// Carries out the core's decision on a request; returns whether the webview may go on.
bool carry_out(WebKitWebView* view, WindowAction action, WebKitURIRequest* request) {
  if (action == WindowAction::LoadHere)
    load_here(view, webkit_uri_request_get_uri(request), referer_of(request));
  return action == WindowAction::Proceed;
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, ViewState* state) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return decide_response(view, decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = request_uri(action);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      skip_stale_status_page(view, action, uri)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  const NavigationRequest request{
      uri,
      type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? Opening::NewWindow : Opening::InPlace,
      static_cast<bool>(webkit_navigation_action_is_user_gesture(action)), state->loading};
  const WindowAction decided =
      handle_navigation(state->app, request, state->navigation, std::chrono::steady_clock::now());
  if (carry_out(view, decided, webkit_navigation_action_get_request(action))) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// window.open() arrives here without a policy decision; never a second window.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, ViewState*) {
  return open_hidden_window(view, action);
}

// A load that fails or is cut short still ends with FINISHED, by then often showing the next
// page's address; remember the failure so that FINISHED is not taken for a loaded page.
// A server page that fails to load because the server is gone brings the status page back
// instead of WebKit's error page. A load cut short, refused by the policy or turned into a
// download is no such failure.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                        ViewState* state) {
  state->load_failed = true;
  const bool network_error =
      error != nullptr &&
      !g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) &&
      error->domain != WEBKIT_POLICY_ERROR && error->domain != WEBKIT_DOWNLOAD_ERROR;
  return page_failed(*state->app, uri ? uri : "", network_error);
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               ViewState* state) {
  // The page is gone, and with it anything it could have asked.
  if (state->quit.asked) return quit_now(*state, "the page ended while asked to close: quitting");
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory"
                                                                         : "was ended";
  web_process_ended(*state->app, why);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, ViewState* loading) {
  ViewState& state = *loading;
  if (event == WEBKIT_LOAD_STARTED && quit_if_let_go(state)) return;
  if (event == WEBKIT_LOAD_STARTED) {
    state.loading = true;
    state.load_failed = false;
    page_started(state.navigation);
  }
  if (event == WEBKIT_LOAD_COMMITTED) {
    // The kept page has been left.
    state.program_leaving = false;
    hide_bar(state.bar);
    const char* committed = webkit_web_view_get_uri(view);
    top_level_load(*state.app, committed ? committed : "");
  }
  if (event == WEBKIT_LOAD_FINISHED) {
    state.loading = false;
    state.program_leaving = false;
  }
  if (event != WEBKIT_LOAD_COMMITTED && event != WEBKIT_LOAD_FINISHED) return;
  if (event == WEBKIT_LOAD_FINISHED && std::exchange(state.load_failed, false)) return;
  const char* uri = webkit_web_view_get_uri(view);
  const auto replay = page_loaded(
      state.app->shell(), event == WEBKIT_LOAD_FINISHED ? LoadEvent::Finished : LoadEvent::Started,
      uri ? uri : "");
  if (replay) evaluate(view, *replay);
  if (event == WEBKIT_LOAD_FINISHED && shows_status_page(view) &&
      std::exchange(state.retry_when_shown, false))
    start_connect_worker(state.app);
}

// The page closed the window by itself (window.close(), where WebKit still allows it): in this
// one-window program that leads back to the server's start page, never out.
void on_close(WebKitWebView*, ViewState* state) {
  log("the page closed the window: going back to the start page");
  go_home(state->app);
}

// The bar's Retry: the person leaves the kept page (the page may still ask), then retries.
void retry_from_bar(ViewState& state) {
  state.retry_when_shown = true;
  webkit_web_view_load_uri(state.view, status_page_url);
}

// The window's keys, as actions: their accelerators are set with the application's.
void on_reload(GSimpleAction*, GVariant*, gpointer data) {
  ViewState& state = state_of(data);
  const char* uri = webkit_web_view_get_uri(state.view);
  switch (reload_action(state.app->shell(), uri ? uri : "")) {
    case ReloadAction::ReloadPage:
      webkit_web_view_reload(state.view);
      break;
    case ReloadAction::Retry:
      start_connect_worker(state.app);
      break;
    case ReloadAction::Nothing:
      break;
  }
}

void on_back(GSimpleAction*, GVariant*, gpointer data) {
  go_through_history(state_of(data).view, -1);
}
void on_forward(GSimpleAction*, GVariant*, gpointer data) {
  go_through_history(state_of(data).view, +1);
}
void on_home(GSimpleAction*, GVariant*, gpointer data) {
  go_home(state_of(data).app);
}

void zoom(gpointer data, int direction) {
  WebKitWebView* view = state_of(data).view;
  webkit_web_view_set_zoom_level(
      view, direction == 0 ? 1.0 : next_zoom(webkit_web_view_get_zoom_level(view), direction));
}

void on_zoom_in(GSimpleAction*, GVariant*, gpointer data) {
  zoom(data, +1);
}
void on_zoom_out(GSimpleAction*, GVariant*, gpointer data) {
  zoom(data, -1);
}
void on_zoom_reset(GSimpleAction*, GVariant*, gpointer data) {
  zoom(data, 0);
}

void add_window_actions(GtkWidget* window, ViewState& state) {
  static const GActionEntry window_actions[] = {
      {"reload", on_reload, nullptr, nullptr, nullptr, {}},
      {"zoom-in", on_zoom_in, nullptr, nullptr, nullptr, {}},
      {"zoom-out", on_zoom_out, nullptr, nullptr, nullptr, {}},
      {"zoom-reset", on_zoom_reset, nullptr, nullptr, nullptr, {}},
      {"back", on_back, nullptr, nullptr, nullptr, {}},
      {"forward", on_forward, nullptr, nullptr, nullptr, {}},
      {"home", on_home, nullptr, nullptr, nullptr, {}},
  };
  g_action_map_add_action_entries(G_ACTION_MAP(window), window_actions,
                                  G_N_ELEMENTS(window_actions), &state);
}

std::optional<std::filesystem::path> window_state_file() {
  return window_state_path(daemon::built_os, daemon::Env::from_process(daemon::built_os));
}

}  // namespace

ViewState* find_view_state(WebKitWebView* view) {
  return static_cast<ViewState*>(g_object_get_data(G_OBJECT(view), state_key));
}

ViewState& state_of_view(WebKitWebView* view) {
  return *find_view_state(view);
}

bool shows_status_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr && std::string_view(uri) == status_page_url;
}

void evaluate(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

void remember_window_state(WebKitWebView* view) {
  const auto file = window_state_file();
  GtkWindow* window = GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(view)));
  if (!file || window == nullptr) return;
  int width = 0;
  int height = 0;
  gtk_window_get_default_size(window, &width, &height);
  if (width > 0 && height > 0)
    save_window_state(*file, {width, height, static_cast<bool>(gtk_window_is_maximized(window))});
}

void evaluate_in_status_page(WebKitWebView* view, const std::string& script) {
  if (shows_status_page(view)) evaluate(view, script);
}

void leave_for_status_page(WebKitWebView* view) {
  ViewState& state = state_of_view(view);
  if (shows_status_page(view)) {
    if (const auto call = *state.app->shell().last_call.lock())
      evaluate(view, status_script(*call));
    return;
  }
  state.program_leaving = true;
  webkit_web_view_load_uri(view, status_page_url);
}

std::optional<ViewPolicy> view_policy(WebKitWebView* view) {
  ViewState* state = find_view_state(view);
  if (state == nullptr) return std::nullopt;
  return ViewPolicy{state->app, state->navigation, state->loading};
}

WebKitWebView* build_main_window(GtkApplication* application, const AppHandle& app) {
  GtkWidget* window = adw_application_window_new(application);
  gtk_widget_set_name(window, main_window_label);
  gtk_window_set_title(GTK_WINDOW(window), "Mirvane");
  // The size and maximized state of the last run, within the screen's work area.
  const auto file = window_state_file();
  const WindowState opening =
      opening_window(file ? load_window_state(*file) : std::nullopt, work_area(window));
  gtk_window_set_default_size(GTK_WINDOW(window), opening.width, opening.height);
  if (opening.maximized) gtk_window_maximize(GTK_WINDOW(window));
  gtk_widget_set_size_request(window, min_window_width, min_window_height);

  GtkWidget* view = webkit_web_view_new();
  // The status page's own background from the first frame on, dark or light as the desktop
  // is: no flash of the other colour before it paints.
  follow_colour_scheme(GTK_WINDOW(window), WEBKIT_WEB_VIEW(view));
  configure_view(WEBKIT_WEB_VIEW(view));

  auto* state =
      new ViewState{.app = app, .application = application, .view = WEBKIT_WEB_VIEW(view)};
  state->bar = make_bar([state] { retry_from_bar(*state); });
  g_object_set_data_full(G_OBJECT(view), state_key, state,
                         [](gpointer owned) { delete static_cast<ViewState*>(owned); });
  connect(view, "decide-policy", on_decide_policy, state);
  connect(view, "create", on_create, state);
  connect(view, "load-changed", on_load_changed, state);
  connect(view, "load-failed", on_load_failed, state);
  connect(view, "web-process-terminated", on_web_process_terminated, state);
  connect(view, "close", on_close, state);
  watch_leaving(*state, GTK_WINDOW(window));
  watch_downloads(WEBKIT_WEB_VIEW(view));
  use_window_context_menu(WEBKIT_WEB_VIEW(view));
  add_window_actions(window, *state);
  follow_mouse_history_buttons(*state);

  // The header bar and the find bar, then the bar over the page when its server has gone
  // away but the page keeps unsaved work, then the page.
  const Chrome chrome = make_chrome(application, GTK_WINDOW(window), WEBKIT_WEB_VIEW(view), app);
  GtkWidget* layout = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_vexpand(view, TRUE);
  gtk_box_append(GTK_BOX(layout), chrome.header);
  gtk_box_append(GTK_BOX(layout), chrome.find_bar);
  gtk_box_append(GTK_BOX(layout), state->bar.widget);
  gtk_box_append(GTK_BOX(layout), view);
  adw_application_window_set_content(ADW_APPLICATION_WINDOW(window), layout);
  // The keys go to the page from the start, not to the header bar's menu button.
  gtk_window_set_focus(GTK_WINDOW(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), status_page_url);
  gtk_window_present(GTK_WINDOW(window));
  return WEBKIT_WEB_VIEW(view);
}

}  // namespace mirvane
