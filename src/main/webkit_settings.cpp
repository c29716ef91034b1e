// The web view's settings for server pages.
#include <string>

#include "gtk_signal.hpp"
#include "log.hpp"
#include "webkit_main_view.hpp"

namespace mirvane {
namespace {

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

// Camera, microphone, location, notifications: a local server's page gets none of them.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

}  // namespace

void configure_view(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  keep_one_web_process(settings);
  reroute_window_close(view);
  connect(view, "permission-request", on_permission_request, nullptr);
}

}  // namespace mirvane
