#include "webkit_window.hpp"

#include <adwaita.h>

#include <chrono>
#include <string>
#include <utility>

#include "assets.hpp"
#include "bridge.hpp"
#include "connect.hpp"
#include "gtk_chrome.hpp"
#include "gtk_page_guard.hpp"
#include "gtk_ptr.hpp"
#include "gtk_screen.hpp"
#include "identity.hpp"
#include "log.hpp"
#include "navigation.hpp"
#include "recovery.hpp"
#include "webkit_context_menu.hpp"
#include "webkit_downloads.hpp"
#include "webkit_popups.hpp"
#include "webkit_view_state.hpp"
#include "window_commands.hpp"
#include "window_state.hpp"

namespace mirvane {
namespace {

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  auto asset = find_asset(webkit_uri_scheme_request_get_path(request));
  if (!asset) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such file"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  auto* bytes = new std::string(std::move(asset->bytes));
  GBytesPtr data(g_bytes_new_with_free_func(
      bytes->data(), bytes->size(), [](gpointer owned) { delete static_cast<std::string*>(owned); },
      bytes));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(data.get()));
  webkit_uri_scheme_request_finish(request, stream.get(),
                                   static_cast<gint64>(g_bytes_get_size(data.get())),
                                   asset->content_type.c_str());
}

// A person who asked to quit is not kept waiting longer than this by a page that neither
// lets go nor asks its question.
constexpr guint quit_answer_limit_seconds = 10;

// Quitting asks the page by leaving it for this address: the page's question ("leave this
// page?") runs as for any navigation, and once the page has let go the load starts and the
// program quits. webkit_web_view_try_close() is not used for it: WebKit closes the page anyway
// when the page has not answered within 50 ms, and again 50 ms after the question was
// answered, so under load it quits without asking, or after the person chose to stay.
constexpr const char* quit_url = "mirvane://localhost/quit";

// What the hooks of the one web view share, freed with the view. Main thread only.
struct ViewState {
  AppHandle app;
  GtkApplication* application;
  WebKitWebView* view;
  Bar bar{};
  NavigationMemory navigation{};
  bool loading = false;      // from the start of a page load to its end
  bool load_failed = false;  // the load under way failed or was cut short
  QuitState quit{};
  guint quit_timer = 0;
  GtkWindow* question = nullptr;  // the page's "leave this page?", while it shows
  bool program_leaving = false;   // the program, not the person, sends the page away
  bool retry_when_shown = false;  // Retry on the bar: a new attempt once the status page shows

  ~ViewState() {
    if (quit_timer != 0) g_source_remove(quit_timer);
  }
};

ViewState& state_of(gpointer data) {
  return *static_cast<ViewState*>(data);
}

ViewState& state_of_view(WebKitWebView* view) {
  return state_of(g_object_get_data(G_OBJECT(view), "mirvane-state"));
}

bool shows_status_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr && std::string_view(uri) == status_page_url;
}

void evaluate(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

void stop_quit_timer(ViewState& state) {
  if (state.quit_timer != 0) g_source_remove(std::exchange(state.quit_timer, 0));
}

void quit_now(ViewState& state, const char* why) {
  if (why != nullptr) log(why);
  stop_quit_timer(state);
  g_application_quit(G_APPLICATION(state.application));
}

const char* request_uri(WebKitNavigationAction* action) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  return uri ? uri : "";
}

WindowAction decide(ViewState& state, const NavigationRequest& request) {
  return handle_navigation(state.app, request, state.navigation, std::chrono::steady_clock::now());
}

// Carries out the core's decision on a request; returns whether the webview may go on.
bool carry_out(WebKitWebView* view, WindowAction action, WebKitURIRequest* request) {
  if (action == WindowAction::LoadHere)
    load_here(view, webkit_uri_request_get_uri(request), referer_of(request));
  return action == WindowAction::Proceed;
}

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

// Goes back or forward past status page entries that have nothing current to show.
void go_through_history(WebKitWebView* view, int direction) {
  const auto target =
      history_target(state_of_view(view).app->shell(), history_pages(view, direction));
  if (!target) return;
  WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(view);
  const int step = direction * static_cast<int>(*target + 1);
  webkit_web_view_go_to_back_forward_list_item(view,
                                               webkit_back_forward_list_get_nth_item(list, step));
}

// A history step onto a stale status page (WebKit's own: the mouse's back button, the
// context menu): cancelled, and taken past it instead once the decision is done.
bool skip_stale_status_page(WebKitWebView* view, WebKitNavigationAction* action, const char* uri) {
  ViewState& state = state_of_view(view);
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_BACK_FORWARD ||
      !stale_status_page(state.app->shell(), uri))
    return false;
  WebKitBackForwardListItem* back =
      webkit_back_forward_list_get_back_item(webkit_web_view_get_back_forward_list(view));
  const char* back_uri = back ? webkit_back_forward_list_item_get_uri(back) : nullptr;
  const int direction = back_uri && std::string_view(back_uri) == uri ? -1 : +1;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* step = static_cast<std::pair<GObjectPtr<WebKitWebView>, int>*>(data);
        go_through_history(step->first.get(), step->second);
        return G_SOURCE_REMOVE;
      },
      new std::pair<GObjectPtr<WebKitWebView>, int>(
          GObjectPtr<WebKitWebView>(WEBKIT_WEB_VIEW(g_object_ref(view))), direction),
      [](gpointer data) { delete static_cast<std::pair<GObjectPtr<WebKitWebView>, int>*>(data); });
  return true;
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return decide_response(view, decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = request_uri(action);
  ViewState& state = state_of(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      skip_stale_status_page(view, action, uri)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  const NavigationRequest request{
      uri,
      type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? Opening::NewWindow : Opening::InPlace,
      static_cast<bool>(webkit_navigation_action_is_user_gesture(action)), state.loading};
  if (carry_out(view, decide(state, request), webkit_navigation_action_get_request(action))) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// window.open() arrives here without a policy decision; never a second window.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer) {
  return open_hidden_window(view, action);
}

// A load that fails or is cut short still ends with FINISHED, by then often showing the next
// page's address; remember the failure so that FINISHED is not taken for a loaded page.
// A server page that fails to load because the server is gone brings the status page back
// instead of WebKit's error page. A load cut short, refused by the policy or turned into a
// download is no such failure.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  ViewState& state = state_of(data);
  state.load_failed = true;
  const bool network_error =
      error != nullptr &&
      !g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) &&
      error->domain != WEBKIT_POLICY_ERROR && error->domain != WEBKIT_DOWNLOAD_ERROR;
  return page_failed(*state.app, uri ? uri : "", network_error);
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  ViewState& state = state_of(data);
  // The page is gone, and with it anything it could have asked.
  if (state.quit.asked) return quit_now(state, "the page ended while asked to close: quitting");
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory"
                                                                         : "was ended";
  web_process_ended(*state.app, why);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  ViewState& state = state_of(data);
  if (event == WEBKIT_LOAD_STARTED && state.quit.asked && !state.quit.question_shown) {
    const char* started = webkit_web_view_get_uri(view);
    if (started != nullptr && std::string_view(started) == quit_url)
      return quit_now(state, nullptr);
  }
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

// The page's "leave this page?" (its beforeunload handler asked). When the program is sending
// the page away because its server went away, the page stays, under the bar: it is never torn
// away with unsaved work. Otherwise the person decides.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
    return FALSE;  // alert, confirm and prompt as WebKit shows them
  ViewState& state = state_of(data);
  if (std::exchange(state.program_leaving, false)) {
    webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
    const auto call = *state.app->shell().last_call.lock();
    show_bar(state.bar, call ? bar_text(*call).c_str() : "");
    log("kept the page: it asks before it is left");
    return TRUE;
  }
  if (state.question != nullptr) {  // one question at a time; WebKit asks one at a time too
    webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
    return TRUE;
  }
  log("the page asks before it is left");
  stop_quit_timer(state);  // the person answers in their own time
  state.quit.question_shown = true;
  webkit_script_dialog_ref(dialog);
  GtkWindow* parent = GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(state.view)));
  state.question = ask_before_leaving(parent, [&state, dialog](bool leave) {
    webkit_script_dialog_confirm_set_confirmed(dialog, leave);
    webkit_script_dialog_close(dialog);
    webkit_script_dialog_unref(dialog);
    state.question = nullptr;
    state.quit.question_shown = false;
    log(leave ? "left the page" : "stayed on the page");
    // A quit asked for while the page asked about another way out (a link, Home) is not lost:
    // leaving the page then quits.
    if (leave && state.quit.asked) return quit_now(state, nullptr);
    if (!leave) {
      state.quit.asked = false;
      state.retry_when_shown = false;
    }
  });
  return TRUE;
}

gboolean on_quit_unanswered(gpointer data) {
  ViewState& state = state_of(data);
  state.quit_timer = 0;
  if (state.quit.asked && !state.quit.question_shown)
    quit_now(state, "the page did not answer the request to close: quitting");
  return G_SOURCE_REMOVE;
}

void on_responsive_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  ViewState& state = state_of(data);
  if (!webkit_web_view_get_is_web_process_responsive(view) && state.quit.asked &&
      !state.quit.question_shown)
    quit_now(state, "the page stopped responding while asked to close: quitting");
}

// The page closed the window by itself (window.close(), where WebKit still allows it): in this
// one-window program that leads back to the server's start page, never out.
void on_close(WebKitWebView*, gpointer data) {
  ViewState& state = state_of(data);
  log("the page closed the window: going back to the start page");
  go_home(state.app);
}

gboolean on_window_close_request(GtkWindow*, gpointer data) {
  ask_to_quit(state_of(data).view);
  return TRUE;  // the page decides first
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

// The mouse's back and forward buttons (8 and 9), as in every browser.
void on_mouse_button(GtkGestureClick* gesture, int, double, double, gpointer data) {
  const guint button = gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture));
  if (button != 8 && button != 9) return;
  gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
  go_through_history(state_of(data).view, button == 8 ? -1 : +1);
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

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

// This is a one-window program: a server page that closes the window goes back to its server's
// start page instead. WebKit honours window.close() only while the window's history holds one
// page, so the page's own close is rerouted to the sentinel address the policy turns into Home;
// the page still asks before it is left, as it would before closing.
void reroute_window_close(WebKitWebView* view) {
  static const char* const local_pages[] = {"http://127.0.0.1/*", "http://localhost/*", nullptr};
  const std::string source =
      std::string("window.close = function () { location.href = '") + home_sentinel_url + "'; };";
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, local_pages, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
  webkit_user_script_unref(script);
}

// Turns one of WebKit's features on or off by its identifier; false when this WebKit has no
// such feature.
bool set_feature(WebKitSettings* settings, const char* identifier, bool enabled) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  bool found = false;
  for (gsize i = 0; i < webkit_feature_list_get_length(features) && !found; ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    found = g_strcmp0(webkit_feature_get_identifier(feature), identifier) == 0;
    if (found) webkit_settings_set_feature_enabled(settings, feature, enabled);
  }
  webkit_feature_list_unref(features);
  return found;
}

// The status page and the server's page are different sites, so by default WebKit moves the
// server's page into a new web process, and from that first swap on keeps a spare, prewarmed
// web process for the rest of the run: with its sandbox helpers six more processes, tens of
// MiB, and a process launch before the server's page shows. The window only ever shows the
// status page and local server pages (other sites open in the browser), and the status page
// holds nothing a server page could use: its files stay out of a server page's reach because
// the scheme is display-isolated, which each web process enforces, not the process boundary.
void keep_one_web_process(WebKitSettings* settings) {
  if (!set_feature(settings, "ProcessSwapOnCrossSiteNavigation", false))
    log("this WebKit cannot keep the server's page in the status page's web process");
}

std::optional<std::filesystem::path> window_state_file() {
  return window_state_path(daemon::built_os, daemon::Env::from_process(daemon::built_os));
}

}  // namespace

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

void ask_to_quit(WebKitWebView* view) {
  ViewState& state = state_of_view(view);
  switch (quit_step(state.quit, webkit_web_view_get_is_web_process_responsive(view))) {
    case QuitStep::AskPage:
      // The status page never asks.
      if (shows_status_page(view)) return quit_now(state, nullptr);
      log("asked to quit: the page is asked first");
      state.quit.asked = true;
      stop_quit_timer(state);
      state.quit_timer =
          g_timeout_add_seconds(quit_answer_limit_seconds, on_quit_unanswered, &state);
      webkit_web_view_load_uri(view, quit_url);
      break;
    case QuitStep::ShowQuestion:
      if (!std::exchange(state.quit.asked, true))
        log("asked to quit while the page asks: leaving it quits");
      gtk_window_present(state.question);
      break;
    case QuitStep::Wait:
      break;
    case QuitStep::QuitNow:
      quit_now(state, "the page is not responding: quitting without asking it");
      break;
  }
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
  auto* state = static_cast<ViewState*>(g_object_get_data(G_OBJECT(view), "mirvane-state"));
  if (state == nullptr) return std::nullopt;
  return ViewPolicy{state->app, state->navigation, state->loading};
}

void register_asset_scheme() {
  WebKitWebContext* context = webkit_web_context_get_default();
  // One window on one local server: no back-forward cache keeping old pages (and their web
  // processes) alive, no large memory cache.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, window_rules().asset_scheme.c_str(), serve_asset,
                                         nullptr, nullptr);
  // Server pages must not fetch or frame the embedded files.
  webkit_security_manager_register_uri_scheme_as_display_isolated(
      webkit_web_context_get_security_manager(context), window_rules().asset_scheme.c_str());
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
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  keep_one_web_process(settings);
  reroute_window_close(WEBKIT_WEB_VIEW(view));

  auto* state =
      new ViewState{.app = app, .application = application, .view = WEBKIT_WEB_VIEW(view)};
  state->bar = make_bar([state] { retry_from_bar(*state); });
  g_object_set_data_full(G_OBJECT(view), "mirvane-state", state,
                         [](gpointer owned) { delete static_cast<ViewState*>(owned); });
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), state);
  g_signal_connect(view, "create", G_CALLBACK(on_create), state);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), state);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), state);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), state);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), state);
  g_signal_connect(view, "close", G_CALLBACK(on_close), state);
  g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(on_responsive_changed),
                   state);
  g_signal_connect(window, "close-request", G_CALLBACK(on_window_close_request), state);
  watch_downloads(WEBKIT_WEB_VIEW(view));
  use_window_context_menu(WEBKIT_WEB_VIEW(view));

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
                                  G_N_ELEMENTS(window_actions), state);
  GtkGesture* mouse_buttons = gtk_gesture_click_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(mouse_buttons), 0);  // any: 8 and 9 wanted
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(mouse_buttons),
                                             GTK_PHASE_CAPTURE);
  g_signal_connect(mouse_buttons, "pressed", G_CALLBACK(on_mouse_button), state);
  gtk_widget_add_controller(view, GTK_EVENT_CONTROLLER(mouse_buttons));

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
