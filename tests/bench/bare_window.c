/* The yardstick of ./dev bench: a bare GTK 4 + WebKitGTK 6.0 window that loads one URL and
 * does nothing else. Same window size and cache model as Mirvane's (src/main/webkit_window.cpp),
 * quits on SIGINT and SIGTERM through g_unix_signal_add as Mirvane does. No GtkApplication:
 * a bare window needs none.
 *
 * Usage: bare_window URL
 * Prints "loaded SECONDS URL" (SECONDS on CLOCK_MONOTONIC) when the page has finished loading,
 * "failed URL: MESSAGE" when it could not load.
 *
 * Built by tests/bench/bench.py into build/ (gcc, pkg-config webkitgtk-6.0), not by the normal
 * build; ./dev test only checks that it compiles.
 */
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <time.h>
#include <webkit/webkit.h>

static gboolean failed = FALSE;

static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri,
                               GError* error, gpointer data) {
  (void)view, (void)event, (void)data;
  failed = TRUE;
  printf("failed %s: %s\n", uri, error->message);
  fflush(stdout);
  return FALSE;
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)data;
  if (event == WEBKIT_LOAD_STARTED) failed = FALSE;
  if (event != WEBKIT_LOAD_FINISHED || failed) return;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  printf("loaded %lld.%09ld %s\n", (long long)now.tv_sec, now.tv_nsec,
         webkit_web_view_get_uri(view));
  fflush(stdout);
}

static gboolean on_quit_signal(gpointer loop) {
  g_main_loop_quit(loop);
  return G_SOURCE_CONTINUE;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s URL\n", argv[0]);
    return 2;
  }
  gtk_init();
  GMainLoop* loop = g_main_loop_new(NULL, FALSE);
  g_unix_signal_add(SIGINT, on_quit_signal, loop);
  g_unix_signal_add(SIGTERM, on_quit_signal, loop);
  webkit_web_context_set_cache_model(webkit_web_context_get_default(),
                                     WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  GtkWidget* window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  g_signal_connect_swapped(window, "destroy", G_CALLBACK(g_main_loop_quit), loop);
  GtkWidget* view = webkit_web_view_new();
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), NULL);
  gtk_window_set_child(GTK_WINDOW(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_window_present(GTK_WINDOW(window));

  g_main_loop_run(loop);
  return 0;
}
