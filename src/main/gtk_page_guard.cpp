/*
 * Builds the two GTK pieces that speak for a page: the window asking whether to leave it, and the
 * bar that reports on its server with a Retry button. Each piece keeps its C++ state as object
 * data on a widget, so the state is freed with that widget, and it passes a raw pointer to that
 * state as signal data. In the question, every way out (Stay, Leave, Escape, closing) goes through
 * give_answer, whose flag lets only the first call reach the answer and destroy the window. The
 * bar starts hidden: show_bar sets its text and shows it, and hide_bar hides it again.
 */
#include "gtk_page_guard.hpp"

#include <memory>
#include <utility>

#include "gtk_compat.hpp"
#include "gtk_signal.hpp"

namespace mirvane {
namespace {

// Calls the stored function; owned by the widget it is connected on.
template <class Signature>
struct Callback {
  // The clicked handler calls it through the pointer it was connected with.
  std::function<Signature> call;
};

// Freed with the window it is set on; `window` points back to that window so the answer can close
// it.
struct Question {
  std::function<void(bool)> answer;
  GtkWindow* window;
  bool answered = false;
};

void give_answer(Question& question, bool leave) {
  // The first call sets the flag and goes on; any later call returns here, so `answer` runs once
  // even when two buttons fire, or a button and Escape.
  if (std::exchange(question.answered, true)) return;
  question.answer(leave);
  gtk_window_destroy(question.window);
}

GtkWidget* question_button(const char* label, Question* question,
                           void (*clicked)(GtkButton*, Question*)) {
  GtkWidget* button = gtk_button_new_with_mnemonic(label);
  connect(button, "clicked", clicked, question);
  return button;
}

// The question and the bar have their own look; added once for the display.
void add_style(GtkWidget* widget) {
  // Shared by the whole process: the style goes on the display of the first widget passed, and
  // later calls return without adding it again.
  static bool added = false;
  if (std::exchange(added, true)) return;
  GtkCssProvider* css = gtk_css_provider_new();
  load_css(css,
           ".mirvane-question { padding: 18px 22px; }"
           ".mirvane-bar { padding: 8px 12px; background: #3b2f1c; }"
           ".mirvane-bar > label { color: #f3e6cc; }");
  gtk_style_context_add_provider_for_display(gtk_widget_get_display(widget),
                                             GTK_STYLE_PROVIDER(css),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The display keeps its own reference to the provider.
  g_object_unref(css);
}

}  // namespace

GtkWindow* ask_before_leaving(GtkWindow* parent, std::function<void(bool leave)> answer) {
  GtkWidget* window = gtk_window_new();
  auto* question = new Question{std::move(answer), GTK_WINDOW(window)};
  // The window owns the Question and deletes it along with its data; the handlers below get only
  // its raw pointer.
  g_object_set_data_full(G_OBJECT(window), "mirvane-question", question,
                         [](gpointer owned) { delete static_cast<Question*>(owned); });
  gtk_window_set_title(GTK_WINDOW(window), "Leave this page?");
  gtk_window_set_transient_for(GTK_WINDOW(window), parent);
  // Not modal: a modal window takes GTK's grab, which swallows the main window's close
  // button, and a person who asks to quit while the page asks must be heard.
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  // Closing the main window closes this one with it.
  gtk_window_set_destroy_with_parent(GTK_WINDOW(window), TRUE);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_add_css_class(box, "mirvane-question");
  GtkWidget* heading = gtk_label_new("Leave this page?");
  gtk_widget_add_css_class(heading, "title-2");
  GtkWidget* text = gtk_label_new(
      "The page asks before it is left: what you changed there may not be saved yet.");
  gtk_label_set_wrap(GTK_LABEL(text), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(text), 48);
  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_halign(buttons, GTK_ALIGN_END);
  GtkWidget* stay = question_button(
      "_Stay", question, +[](GtkButton*, Question* asked) { give_answer(*asked, false); });
  GtkWidget* leave = question_button(
      "_Leave", question, +[](GtkButton*, Question* asked) { give_answer(*asked, true); });
  gtk_widget_add_css_class(leave, "destructive-action");
  gtk_box_append(GTK_BOX(buttons), stay);
  gtk_box_append(GTK_BOX(buttons), leave);
  gtk_box_append(GTK_BOX(box), heading);
  gtk_box_append(GTK_BOX(box), text);
  gtk_box_append(GTK_BOX(box), buttons);
  gtk_window_set_child(GTK_WINDOW(window), box);
  // Staying is what keeps the work: it has the focus, and Escape or closing the window stays.
  gtk_window_set_default_widget(GTK_WINDOW(window), stay);
  gtk_window_set_focus(GTK_WINDOW(window), stay);
  connect(
      window, "close-request",
      +[](GtkWindow*, Question* asked) -> gboolean {
        give_answer(*asked, false);
        return TRUE;
      },
      question);
  // Escape runs the window's close action, which raises close-request and so reaches the handler
  // above as Stay.
  GtkEventController* keys = gtk_shortcut_controller_new();
  gtk_shortcut_controller_add_shortcut(
      GTK_SHORTCUT_CONTROLLER(keys),
      gtk_shortcut_new(gtk_keyval_trigger_new(GDK_KEY_Escape, GdkModifierType(0)),
                       gtk_named_action_new("window.close")));
  gtk_widget_add_controller(window, keys);

  add_style(window);
  gtk_window_present(GTK_WINDOW(window));
  return GTK_WINDOW(window);
}

Bar make_bar(std::function<void()> retry) {
  // An alert: a screen reader says it when it shows.
  GtkWidget* box =
      GTK_WIDGET(g_object_new(GTK_TYPE_BOX, "orientation", GTK_ORIENTATION_HORIZONTAL, "spacing",
                              12, "accessible-role", GTK_ACCESSIBLE_ROLE_ALERT, nullptr));
  gtk_widget_add_css_class(box, "mirvane-bar");
  add_style(box);
  GtkWidget* text = gtk_label_new("");
  gtk_label_set_wrap(GTK_LABEL(text), TRUE);
  gtk_label_set_xalign(GTK_LABEL(text), 0);
  // Selectable, so the reported text can be copied.
  gtk_label_set_selectable(GTK_LABEL(text), TRUE);
  gtk_widget_set_hexpand(text, TRUE);
  GtkWidget* button = gtk_button_new_with_mnemonic("_Retry");
  gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
  // The button owns the retry function and deletes it along with its data; the handler gets its
  // raw pointer.
  auto* callback = new Callback<void()>{std::move(retry)};
  g_object_set_data_full(G_OBJECT(button), "mirvane-retry", callback,
                         [](gpointer owned) { delete static_cast<Callback<void()>*>(owned); });
  connect(
      button, "clicked", +[](GtkButton*, Callback<void()>* retry) { retry->call(); }, callback);
  gtk_box_append(GTK_BOX(box), text);
  gtk_box_append(GTK_BOX(box), button);
  // Stays hidden until show_bar; the caller places `box` above the page.
  gtk_widget_set_visible(box, FALSE);
  return {box, text};
}

void show_bar(const Bar& bar, const char* text) {
  gtk_label_set_text(GTK_LABEL(bar.text), text);
  gtk_widget_set_visible(bar.widget, TRUE);
}

void hide_bar(const Bar& bar) {
  gtk_widget_set_visible(bar.widget, FALSE);
}

}  // namespace mirvane
