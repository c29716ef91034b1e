#include "webkit_window.hpp"

#include <chrono>
#include <string>
#include <utility>

#include "assets.hpp"
#include "bridge.hpp"
#include "connect.hpp"
#include "gtk_ptr.hpp"
#include "identity.hpp"
#include "log.hpp"
#include "navigation.hpp"
#include "recovery.hpp"
#include "webkit_context_menu.hpp"
#include "webkit_downloads.hpp"
#include "webkit_popups.hpp"
#include "webkit_view_state.hpp"
#include "window_commands.hpp"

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

// What the hooks of the one web view share, freed with the view. Main thread only.
struct ViewState {
  AppHandle app;
  WebKitWebView* view;
  NavigationMemory navigation;
  bool loading = false;      // from the start of a page load to its end
  bool load_failed = false;  // the load under way failed or was cut short
};

ViewState& state_of(gpointer data) {
  return *static_cast<ViewState*>(data);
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

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return decide_response(view, decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = request_uri(action);
  ViewState& state = state_of(data);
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
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory"
                                                                         : "was ended";
  web_process_ended(*state_of(data).app, why);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  ViewState& state = state_of(data);
  if (event == WEBKIT_LOAD_STARTED) {
    state.loading = true;
    state.load_failed = false;
    page_started(state.navigation);
  }
  if (event == WEBKIT_LOAD_FINISHED) state.loading = false;
  if (event != WEBKIT_LOAD_COMMITTED && event != WEBKIT_LOAD_FINISHED) return;
  if (event == WEBKIT_LOAD_FINISHED && std::exchange(state.load_failed, false)) return;
  const char* uri = webkit_web_view_get_uri(view);
  const auto replay = page_loaded(
      state.app->shell(), event == WEBKIT_LOAD_FINISHED ? LoadEvent::Finished : LoadEvent::Started,
      uri ? uri : "");
  if (replay)
    webkit_web_view_evaluate_javascript(view, replay->c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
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

}  // namespace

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
  GtkWidget* window = gtk_application_window_new(application);
  gtk_widget_set_name(window, main_window_label);
  gtk_window_set_title(GTK_WINDOW(window), "Mirvane");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  gtk_widget_set_size_request(window, 900, 600);

  // The status page's own background from the first frame on: no light flash before it paints.
  constexpr const char* page_background_colour = "#14171c";
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string window_css =
      std::string("window.mirvane { background: ") + page_background_colour + "; }";
  gtk_css_provider_load_from_data(css, window_css.c_str(), -1);
  gtk_style_context_add_provider_for_display(gtk_widget_get_display(window),
                                             GTK_STYLE_PROVIDER(css),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_widget_add_css_class(window, "mirvane");

  GtkWidget* view = webkit_web_view_new();
  GdkRGBA page_background{};
  gdk_rgba_parse(&page_background, page_background_colour);
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &page_background);
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  keep_one_web_process(settings);

  auto* state = new ViewState{app, WEBKIT_WEB_VIEW(view), {}};
  g_object_set_data_full(G_OBJECT(view), "mirvane-state", state,
                         [](gpointer owned) { delete static_cast<ViewState*>(owned); });
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), state);
  g_signal_connect(view, "create", G_CALLBACK(on_create), state);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), state);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), state);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), state);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  watch_downloads(WEBKIT_WEB_VIEW(view));
  use_window_context_menu(WEBKIT_WEB_VIEW(view));

  static const GActionEntry window_actions[] = {
      {"reload", on_reload, nullptr, nullptr, nullptr, {}},
      {"zoom-in", on_zoom_in, nullptr, nullptr, nullptr, {}},
      {"zoom-out", on_zoom_out, nullptr, nullptr, nullptr, {}},
      {"zoom-reset", on_zoom_reset, nullptr, nullptr, nullptr, {}},
  };
  g_action_map_add_action_entries(G_ACTION_MAP(window), window_actions,
                                  G_N_ELEMENTS(window_actions), state);

  gtk_window_set_child(GTK_WINDOW(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), status_page_url);
  gtk_window_present(GTK_WINDOW(window));
  return WEBKIT_WEB_VIEW(view);
}

}  // namespace mirvane
