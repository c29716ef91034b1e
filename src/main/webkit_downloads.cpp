#include "webkit_downloads.hpp"

#include <gtk/gtk.h>

#include <string>

#include "downloads.hpp"
#include "gtk_compat.hpp"
#include "gtk_ptr.hpp"
#include "gtk_signal.hpp"
#include "log.hpp"
#include "navigation.hpp"
#include "webkit_view_state.hpp"

namespace mirvane {
namespace {

// The user picked a place (or not) for a download they asked for.
void on_save_chosen(GFile* file, gpointer data) {
  auto* download = static_cast<WebKitDownload*>(data);
  GCharPtr path(file ? g_file_get_path(file) : nullptr);
  if (path) {
    // The dialog has already asked before replacing a file.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, path.get());
  } else {
    webkit_download_cancel(download);
    log("a download was not saved: no place was chosen");
  }
  g_object_unref(download);
}

bool is_folder(const std::string& path) {
  return g_file_test(path.c_str(), G_FILE_TEST_IS_DIR);
}

// Nothing is written unless the user asked for the download and then picks a place for it.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer) {
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  WebKitWebView* view = webkit_download_get_web_view(download);
  const auto policy = view != nullptr ? view_policy(view) : std::nullopt;
  if (!policy || !download_allowed(policy->memory, uri ? uri : "")) {
    webkit_download_cancel(download);
    return TRUE;
  }
  const std::string folder =
      save_folder(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), g_get_home_dir(), is_folder);
  ask_where_to_save(GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(view))), "Save the download",
                    folder.c_str(), plain_file_name(suggested_name ? suggested_name : "").c_str(),
                    on_save_chosen, g_object_ref(download));
  return TRUE;  // the download waits until a destination is set or it is cancelled
}

void on_download_started(WebKitNetworkSession*, WebKitDownload* download, gpointer) {
  connect(download, "decide-destination", on_decide_destination, nullptr);
}

// Seen before the page gets it, and passed on: a key or button the person pressed in the page.
gboolean on_input(GtkEventControllerLegacy* controller, GdkEvent* event, gpointer) {
  const GdkEventType type = gdk_event_get_event_type(event);
  if (type != GDK_BUTTON_PRESS && type != GDK_KEY_PRESS && type != GDK_TOUCH_BEGIN) return FALSE;
  GtkWidget* view = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller));
  if (const auto policy = view_policy(WEBKIT_WEB_VIEW(view))) user_input(policy->memory);
  return FALSE;
}

}  // namespace

void watch_downloads(WebKitWebView* view) {
  // One click allows one download: the person's input is counted where the page gets it.
  GtkEventController* input = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(input, GTK_PHASE_CAPTURE);
  connect(input, "event", on_input, nullptr);
  gtk_widget_add_controller(GTK_WIDGET(view), input);

  // The hook holds nothing of the view: it finds the view's state through the download, so a
  // download after the view is gone reaches no freed memory and is still refused (WebKit's own
  // default would save it unasked). Once per session.
  GObject* session = G_OBJECT(webkit_web_view_get_network_session(view));
  if (g_object_get_data(session, "mirvane-downloads") != nullptr) return;
  g_object_set_data(session, "mirvane-downloads", GINT_TO_POINTER(1));
  connect(session, "download-started", on_download_started, nullptr);
}

void download_for_user(WebKitWebView* view, const char* uri) {
  const auto policy = view_policy(view);
  if (!policy) return;
  download_asked(policy->memory, uri);
  // webkit_web_view_download_uri would send no Referer, and servers that check it answer 403.
  load_here(view, uri, webkit_web_view_get_uri(view));
}

bool decide_response(WebKitWebView* view, WebKitPolicyDecision* decision) {
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return false;
  const char* uri =
      webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
  const auto policy = view_policy(view);
  if (!policy || !save_response(policy->memory, uri ? uri : "")) return false;
  webkit_policy_decision_download(decision);
  return true;
}

}  // namespace mirvane
