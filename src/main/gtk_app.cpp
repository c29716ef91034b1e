#include "gtk_app.hpp"

#include <adwaita.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "connect.hpp"
#include "gtk_chrome.hpp"
#include "gtk_ptr.hpp"
#include "gtk_signal.hpp"
#include "identity.hpp"
#include "lifecycle.hpp"
#include "webkit_scheme.hpp"
#include "webkit_site_data.hpp"
#include "webkit_window.hpp"

namespace mirvane {
namespace {

// The one way onto the main thread: the callable is owned by the idle source and freed there.
void post_to_main(std::function<void()> work) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

class GtkApp final : public App {
 public:
  Shell& shell() override { return shell_; }

  void evaluate_in_status_page(std::string script) override {
    in_order([this, script = std::move(script)] {
      if (main_view_) mirvane::evaluate_in_status_page(main_view_, script);
    });
  }

  void navigate_main(std::string url) override {
    in_order([this, url = std::move(url)] {
      if (main_view_) webkit_web_view_load_uri(main_view_, url.c_str());
    });
  }

  void leave_for_status_page() override {
    in_order([this] {
      if (main_view_) mirvane::leave_for_status_page(main_view_);
    });
  }

  void forget_page_data() override {
    in_order([this] {
      if (!main_view_) return;
      clearing_ = true;
      clear_page_data(main_view_, [this] { release_held(); });
    });
  }

  // Main thread only.
  WebKitWebView* main_view() const { return main_view_; }
  void set_main_view(WebKitWebView* view) { main_view_ = view; }

 private:
  // Runs `work` on the main thread after every request asked before it, a clearing of page
  // data included: the page must not store anything before the clearing is done.
  void in_order(std::function<void()> work) {
    post_to_main([this, work = std::move(work)]() mutable {
      if (clearing_)
        held_.push_back(std::move(work));
      else
        work();
    });
  }

  // The clearing is done: what waited for it runs, in order, up to another clearing.
  void release_held() {
    clearing_ = false;
    auto held = std::exchange(held_, {});
    for (auto work = held.begin(); work != held.end(); ++work) {
      if (clearing_) {
        held_.insert(held_.begin(), std::make_move_iterator(work),
                     std::make_move_iterator(held.end()));
        return;
      }
      (*work)();
    }
  }

  Shell shell_;
  WebKitWebView* main_view_ = nullptr;
  bool clearing_ = false;                    // main thread only, as is:
  std::vector<std::function<void()>> held_;  // what was asked while clearing
};

struct Context {
  std::shared_ptr<GtkApp> app = std::make_shared<GtkApp>();
  GtkApplication* application = nullptr;
};

void open_main_window(Context& context) {
  WebKitWebView* view = build_main_window(context.application, context.app);
  context.app->set_main_view(view);
  connect(
      view, "destroy", +[](GtkWidget*, GtkApp* app) { app->set_main_view(nullptr); },
      context.app.get());
  start_connect_worker(context.app);
}

// A second launch lands here in the first instance: show the existing window.
void on_activate(GtkApplication*, Context* activated) {
  Context& context = *activated;
  if (WebKitWebView* view = context.app->main_view()) {
    gtk_window_present(GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(view))));
    return;
  }
  open_main_window(context);
}

// Quitting by key is closing the window: the page is asked first, and a started server is
// stopped on the way out.
void on_quit(GSimpleAction*, GVariant*, gpointer data) {
  auto& context = *static_cast<Context*>(data);
  if (WebKitWebView* view = context.app->main_view()) {
    ask_to_quit(view);
    return;
  }
  g_application_quit(G_APPLICATION(context.application));
}

// The keys every desktop window has.
void add_keys(Context& context) {
  GtkApplication* application = context.application;
  static const GActionEntry app_actions[] = {{"quit", on_quit, nullptr, nullptr, nullptr, {}}};
  g_action_map_add_action_entries(G_ACTION_MAP(application), app_actions, G_N_ELEMENTS(app_actions),
                                  &context);
  std::size_t count = 0;
  const WindowKey* keys = window_keys(count);
  for (std::size_t i = 0; i < count; ++i)
    gtk_application_set_accels_for_action(application, keys[i].action, keys[i].accels);
}

// Gives up the application's name on the session bus. GApplication keeps it until after
// shutdown, while stopping a started server may take its whole grace: a launch meanwhile was
// handed to this instance, which no longer answers, and failed. Without the name it starts an
// instance of its own. Bounded: the bus answers at once or not at all.
void release_bus_name(GApplication* application) {
  GDBusConnection* bus = g_application_get_dbus_connection(application);
  if (bus == nullptr) return;
  constexpr int limit_ms = 1000;
  const GVariantPtr reply(g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
      g_variant_new("(s)", application_id), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, limit_ms,
      nullptr, nullptr));
}

void on_shutdown(GApplication* application, Context* ending) {
  Context& context = *ending;
  release_bus_name(application);
  if (WebKitWebView* view = context.app->main_view()) remember_window_state(view);
  on_run_event(*context.app, RunEvent::Exit);
}

// Ctrl-C, a kill or a closed terminal quits at once, without asking the page; a started
// server is stopped on the way out.
gboolean on_quit_signal(gpointer application) {
  g_application_quit(G_APPLICATION(application));
  return G_SOURCE_CONTINUE;
}

}  // namespace

int run_application(char* program_name) {
  if (!gtk_init_check()) {
    std::fprintf(stderr, "Mirvane window: cannot open a display\n");
    return 101;
  }
  static Context context;  // reached from callbacks and worker threads until the process ends
  // libadwaita: the header bar, the About window, and light or dark as the desktop is.
  context.application =
      GTK_APPLICATION(adw_application_new(application_id, G_APPLICATION_DEFAULT_FLAGS));
  if (context.application == nullptr) {
    std::fprintf(stderr, "Mirvane window: cannot create the application\n");
    return 101;
  }
  register_asset_scheme();
  // The icons are compiled in under the application's resource path, which GTK adds to the
  // icon theme; the name is the application id.
  gtk_window_set_default_icon_name(application_id);
  add_keys(context);
  connect(context.application, "activate", on_activate, &context);
  connect(context.application, "shutdown", on_shutdown, &context);
  g_unix_signal_add(SIGINT, on_quit_signal, context.application);
  g_unix_signal_add(SIGTERM, on_quit_signal, context.application);
  g_unix_signal_add(SIGHUP, on_quit_signal, context.application);

  // The program takes no options: GTK sees only the program name.
  char* argv[] = {program_name, nullptr};
  return g_application_run(G_APPLICATION(context.application), 1, argv);
}

}  // namespace mirvane
