// Leaving the page: a quit asks the page first, and the program never tears away a page that
// asks before it is left.
#include <string_view>
#include <utility>

#include "bridge.hpp"
#include "gtk_signal.hpp"
#include "log.hpp"
#include "recovery.hpp"
#include "webkit_main_view.hpp"
#include "webkit_window.hpp"

namespace mirvane {
namespace {

// A person who asked to quit is not kept waiting longer than this by a page that neither
// lets go nor asks its question.
constexpr guint quit_answer_limit_seconds = 10;

// Quitting asks the page by leaving it for this address: the page's question ("leave this
// page?") runs as for any navigation, and once the page has let go the load starts and the
// program quits. webkit_web_view_try_close() is not used for it: WebKit closes the page anyway
// when the page has not answered within 50 ms, and again 50 ms after the question was
// answered, so under load it quits without asking, or after the person chose to stay.
constexpr const char* quit_url = "mirvane://localhost/quit";

void stop_quit_timer(ViewState& state) {
  if (state.quit_timer != 0) g_source_remove(std::exchange(state.quit_timer, 0));
}

// The page's "leave this page?" (its beforeunload handler asked). When the program is sending
// the page away because its server went away, the page stays, under the bar: it is never torn
// away with unsaved work. Otherwise the person decides.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, ViewState* leaving) {
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
    return FALSE;  // alert, confirm and prompt as WebKit shows them
  ViewState& state = *leaving;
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
  ViewState& state = *static_cast<ViewState*>(data);
  state.quit_timer = 0;
  if (state.quit.asked && !state.quit.question_shown)
    quit_now(state, "the page did not answer the request to close: quitting");
  return G_SOURCE_REMOVE;
}

void on_responsive_changed(WebKitWebView* view, GParamSpec*, ViewState* state) {
  if (!webkit_web_view_get_is_web_process_responsive(view) && state->quit.asked &&
      !state->quit.question_shown)
    quit_now(*state, "the page stopped responding while asked to close: quitting");
}

gboolean on_window_close_request(GtkWindow*, ViewState* state) {
  ask_to_quit(state->view);
  return TRUE;  // the page decides first
}

}  // namespace

ViewState::~ViewState() {
  if (quit_timer != 0) g_source_remove(quit_timer);
}

void quit_now(ViewState& state, const char* why) {
  if (why != nullptr) log(why);
  stop_quit_timer(state);
  g_application_quit(G_APPLICATION(state.application));
}

bool quit_if_let_go(ViewState& state) {
  if (!state.quit.asked || state.quit.question_shown) return false;
  const char* started = webkit_web_view_get_uri(state.view);
  if (started == nullptr || std::string_view(started) != quit_url) return false;
  quit_now(state, nullptr);
  return true;
}

void watch_leaving(ViewState& state, GtkWindow* window) {
  connect(state.view, "script-dialog", on_script_dialog, &state);
  connect(state.view, "notify::is-web-process-responsive", on_responsive_changed, &state);
  connect(window, "close-request", on_window_close_request, &state);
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

}  // namespace mirvane
