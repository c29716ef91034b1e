/*
 * Clears what pages stored in the view's network session, then calls the caller's callback once,
 * on whichever comes first: WebKit's answer or a time limit. One Clearing is shared by two
 * heap-allocated shared pointers, one held by the timeout source and one by the clear call's
 * callback, so it lives until the later of the two is done.
 */
#include "webkit_site_data.hpp"

#include <memory>
#include <string>
#include <utility>

#include "gtk_ptr.hpp"
#include "log.hpp"

namespace mirvane {
namespace {

constexpr auto page_data = static_cast<WebKitWebsiteDataTypes>(
    WEBKIT_WEBSITE_DATA_LOCAL_STORAGE | WEBKIT_WEBSITE_DATA_INDEXEDDB_DATABASES |
    WEBKIT_WEBSITE_DATA_SESSION_STORAGE | WEBKIT_WEBSITE_DATA_OFFLINE_APPLICATION_CACHE |
    WEBKIT_WEBSITE_DATA_SERVICE_WORKER_REGISTRATIONS | WEBKIT_WEBSITE_DATA_DOM_CACHE |
    WEBKIT_WEBSITE_DATA_DISK_CACHE | WEBKIT_WEBSITE_DATA_MEMORY_CACHE);

// How long the window waits for WebKit before it goes on without the clearing.
constexpr guint clear_limit_seconds = 5;

// Shared by WebKit's answer and the time limit: the first of them calls `done`.
struct Clearing {
  std::function<void()> done;
  guint timer = 0;

  // Removes a timer still pending first, so it cannot fire after WebKit has answered; emptying
  // `done` makes the second arrival a no-op.
  void finish() {
    if (timer != 0) g_source_remove(std::exchange(timer, 0));
    if (auto call = std::exchange(done, nullptr)) call();
  }
};

}  // namespace

void clear_page_data(WebKitWebView* view, std::function<void()> done) {
  WebKitWebsiteDataManager* manager =
      webkit_network_session_get_website_data_manager(webkit_web_view_get_network_session(view));
  // This copy goes to the clear call, the second one to the timeout.
  auto* clearing = new std::shared_ptr<Clearing>(std::make_shared<Clearing>());
  (*clearing)->done = std::move(done);
  (*clearing)->timer = g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, clear_limit_seconds,
      [](gpointer data) -> gboolean {
        auto& shared = *static_cast<std::shared_ptr<Clearing>*>(data);
        // Zeroed first so finish does not remove the source that is running now; its destroy
        // notify then frees this copy.
        shared->timer = 0;
        shared->finish();
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<Clearing>(*clearing),
      [](gpointer data) { delete static_cast<std::shared_ptr<Clearing>*>(data); });
  // A timespan of 0 clears data from all times.
  webkit_website_data_manager_clear(
      manager, page_data, 0, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes back the copy handed to the clear call and frees it on return.
        std::unique_ptr<std::shared_ptr<Clearing>> shared(
            static_cast<std::shared_ptr<Clearing>*>(data));
        GError* raw = nullptr;
        if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result,
                                                      &raw)) {
          GErrorPtr error(raw);
          log(std::string("could not clear what pages stored: ") +
              (error ? error->message : "no reason given"));
        }
        (*shared)->finish();
      },
      clearing);
}

}  // namespace mirvane
