/*
 * Builds what surrounds the page: a header bar with the page title and main menu, a find bar, the
 * actions its keys and menu items trigger, and colours that follow light or dark. make_chrome
 * allocates one ChromeState, ties its lifetime to the window, and passes it as user data to every
 * action and signal handler, so all of them reach the same view and widgets. The key table feeds
 * the application's accelerators through window_keys and also the shortcuts window.
 * follow_colour_scheme keeps the window's CSS class and the view's background in step with the
 * desktop scheme.
 */
#include "gtk_chrome.hpp"

#include <adwaita.h>
#include <gtk/gtkunixprint.h>

#include <string>
#include <utility>

#include "browser.hpp"
#include "daemon/logging.hpp"
#include "gtk_compat.hpp"
#include "gtk_ptr.hpp"
#include "gtk_signal.hpp"
#include "version.hpp"
#include "window_commands.hpp"

namespace mirvane {
namespace {

// The page's and the window's background, as the status page paints it in each scheme.
constexpr const char* dark_background = "#14171c";
constexpr const char* light_background = "#f5f3ee";

// Each row holds an action, its accelerators ending in nullptr, and the text shown beside them in
// the shortcuts window. The nullptr is where the shortcuts loop stops.
const WindowKey keys[] = {
    {"app.quit", {"<Primary>q", "<Primary>w", nullptr}, "Quit"},
    {"win.reload", {"<Primary>r", "F5", nullptr}, "Reload, or try again on the status page"},
    {"win.back", {"<Alt>Left", "<Alt>KP_Left", "Back", nullptr}, "Back"},
    {"win.forward", {"<Alt>Right", "<Alt>KP_Right", "Forward", nullptr}, "Forward"},
    {"win.home", {"<Alt>Home", "<Alt>KP_Home", "HomePage", nullptr}, "The server's start page"},
    {"win.zoom-in", {"<Primary>plus", "<Primary>equal", "<Primary>KP_Add", nullptr}, "Zoom in"},
    {"win.zoom-out", {"<Primary>minus", "<Primary>KP_Subtract", nullptr}, "Zoom out"},
    {"win.zoom-reset", {"<Primary>0", "<Primary>KP_0", nullptr}, "Actual size"},
    {"win.find", {"<Primary>f", nullptr}, "Find in the page"},
    {"win.print", {"<Primary>p", nullptr}, "Print the page"},
    {"win.fullscreen", {"F11", nullptr}, "Full screen"},
    {"win.shortcuts", {"<Primary>question", nullptr}, "Keyboard shortcuts"},
};

// One per window, shared by all its handlers. The window owns it through object data and deletes
// it when finalized. find_entry and find_count are null until make_find_bar fills them, and
// find_bar until it returns.
struct ChromeState {
  AppHandle app;
  GtkWindow* window;
  WebKitWebView* view;
  GtkWidget* title;  // AdwWindowTitle
  GtkWidget* find_bar;
  GtkWidget* find_entry;
  GtkWidget* find_count;
};

// Only valid for user data registered by make_chrome.
ChromeState& chrome_of(gpointer data) {
  return *static_cast<ChromeState*>(data);
}

// The page's title under the window's: nothing while it would only repeat "Mirvane".
void on_page_title(WebKitWebView* view, GParamSpec*, ChromeState* chrome) {
  const char* title = webkit_web_view_get_title(view);
  const bool repeats = title == nullptr || g_strcmp0(title, "Mirvane") == 0;
  adw_window_title_set_subtitle(ADW_WINDOW_TITLE(chrome->title), repeats ? "" : title);
}

// Find: as typed, without case, around the end; Return and Ctrl+G for the next match.
void find(ChromeState& chrome, bool next, bool previous) {
  WebKitFindController* finder = webkit_web_view_get_find_controller(chrome.view);
  const char* text = gtk_editable_get_text(GTK_EDITABLE(chrome.find_entry));
  // An emptied entry ends the search, which clears the highlights and the count.
  if (text == nullptr || *text == '\0') {
    webkit_find_controller_search_finish(finder);
    gtk_label_set_text(GTK_LABEL(chrome.find_count), "");
    return;
  }
  // Next and previous repeat the search last started below rather than starting a new one.
  if (next) return webkit_find_controller_search_next(finder);
  if (previous) return webkit_find_controller_search_previous(finder);
  const guint options = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;
  // Both counting and searching stop at this many matches. The count arrives later, through
  // counted-matches.
  constexpr guint most = 1000;
  webkit_find_controller_count_matches(finder, text, options, most);
  webkit_find_controller_search(finder, text, options, most);
}

void on_counted(WebKitFindController*, guint count, ChromeState* chrome) {
  // Only a count of one is singular: 0 gives "0 matches" and 5 gives "5 matches".
  const std::string text = count == 1 ? "1 match" : std::to_string(count) + " matches";
  gtk_label_set_text(GTK_LABEL(chrome->find_count), text.c_str());
}

void on_not_found(WebKitFindController*, ChromeState* chrome) {
  gtk_label_set_text(GTK_LABEL(chrome->find_count), "No matches");
}

void on_find_bar_shown(GtkSearchBar* bar, GParamSpec*, ChromeState* shown) {
  ChromeState& chrome = *shown;
  // On opening, the entry takes focus and any text left from before is searched again at once.
  if (gtk_search_bar_get_search_mode(bar)) {
    gtk_widget_grab_focus(chrome.find_entry);
    find(chrome, false, false);
    return;
  }
  // Closed (Escape): the highlights go, and the keys go back to the page.
  webkit_find_controller_search_finish(webkit_web_view_get_find_controller(chrome.view));
  gtk_widget_grab_focus(GTK_WIDGET(chrome.view));
}

GtkWidget* make_find_bar(ChromeState& chrome) {
  GtkWidget* bar = gtk_search_bar_new();
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  chrome.find_entry = gtk_search_entry_new();
  gtk_widget_set_size_request(chrome.find_entry, 320, -1);
  gtk_accessible_update_property(GTK_ACCESSIBLE(chrome.find_entry), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 "Find in the page", -1);
  GtkWidget* previous = gtk_button_new_from_icon_name("go-up-symbolic");
  gtk_widget_set_tooltip_text(previous, "Previous match");
  gtk_accessible_update_property(GTK_ACCESSIBLE(previous), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 "Previous match", -1);
  GtkWidget* next = gtk_button_new_from_icon_name("go-down-symbolic");
  gtk_widget_set_tooltip_text(next, "Next match");
  gtk_accessible_update_property(GTK_ACCESSIBLE(next), GTK_ACCESSIBLE_PROPERTY_LABEL, "Next match",
                                 -1);
  chrome.find_count = gtk_label_new("");
  gtk_accessible_update_property(GTK_ACCESSIBLE(chrome.find_count), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 "Matches", -1);
  gtk_box_append(GTK_BOX(box), chrome.find_entry);
  gtk_box_append(GTK_BOX(box), previous);
  gtk_box_append(GTK_BOX(box), next);
  gtk_box_append(GTK_BOX(box), chrome.find_count);
  gtk_search_bar_set_child(GTK_SEARCH_BAR(bar), box);
  gtk_search_bar_connect_entry(GTK_SEARCH_BAR(bar), GTK_EDITABLE(chrome.find_entry));
  gtk_search_bar_set_show_close_button(GTK_SEARCH_BAR(bar), TRUE);

  // The unary plus turns each captureless lambda into a plain function pointer that connect can
  // register. Each one reaches the state through the pointer passed as user data.
  const auto on_changed = +[](GtkSearchEntry*, ChromeState* c) { find(*c, false, false); };
  const auto on_next = +[](gpointer, ChromeState* c) { find(*c, true, false); };
  const auto on_previous = +[](gpointer, ChromeState* c) { find(*c, false, true); };
  connect(chrome.find_entry, "search-changed", on_changed, &chrome);
  connect(chrome.find_entry, "activate", on_next, &chrome);
  connect(chrome.find_entry, "next-match", on_next, &chrome);
  connect(chrome.find_entry, "previous-match", on_previous, &chrome);
  connect(next, "clicked", on_next, &chrome);
  connect(previous, "clicked", on_previous, &chrome);
  // Opening and closing the bar, by action, key or close button, all pass through
  // on_find_bar_shown.
  connect(bar, "notify::search-mode-enabled", on_find_bar_shown, &chrome);
  WebKitFindController* finder = webkit_web_view_get_find_controller(chrome.view);
  // Results come back asynchronously from the find controller and only update the count label.
  connect(finder, "counted-matches", on_counted, &chrome);
  connect(finder, "failed-to-find-text", on_not_found, &chrome);
  return bar;
}

void on_find(GSimpleAction*, GVariant*, gpointer data) {
  ChromeState& chrome = chrome_of(data);
  // Opens the bar, and focus still lands on the entry when the bar was already open.
  gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(chrome.find_bar), TRUE);
  gtk_widget_grab_focus(chrome.find_entry);
}

// The print dialog answers later, like the save dialog: webkit_print_operation_run_dialog()
// would hold the main loop until it is closed, and a signal could not quit the program then.
// Not modal either, so the window's close button still asks the page.
void on_print_response(GtkDialog* dialog, int response, WebKitWebView* view) {
  // Any other response, such as cancel or closing, prints nothing but still releases the view and
  // the dialog.
  if (response == GTK_RESPONSE_OK) {
    GtkPrintUnixDialog* chosen = GTK_PRINT_UNIX_DIALOG(dialog);
    WebKitPrintOperation* printing = webkit_print_operation_new(view);
    // The dialog hands back a new reference, which this pointer drops when the scope ends.
    GObjectPtr<GtkPrintSettings> settings(gtk_print_unix_dialog_get_settings(chosen));
    webkit_print_operation_set_print_settings(printing, settings.get());
    webkit_print_operation_set_page_setup(printing, gtk_print_unix_dialog_get_page_setup(chosen));
    // Released once printing has finished or failed.
    g_signal_connect(printing, "finished", G_CALLBACK(g_object_unref), nullptr);
    webkit_print_operation_print(printing);
  }
  // Drops the reference taken in on_print. This runs on every response, so the view stays alive
  // while the dialog is open.
  g_object_unref(view);
  gtk_window_destroy(GTK_WINDOW(dialog));
}

void on_print(GSimpleAction*, GVariant*, gpointer data) {
  ChromeState& chrome = chrome_of(data);
  GtkWidget* dialog = gtk_print_unix_dialog_new("Print", chrome.window);
  gtk_print_unix_dialog_set_embed_page_setup(GTK_PRINT_UNIX_DIALOG(dialog), TRUE);
  gtk_window_set_modal(GTK_WINDOW(dialog), FALSE);
  // The dialog holds its own reference to the view, since the window may close while the dialog is
  // still open.
  connect(dialog, "response", on_print_response, WEBKIT_WEB_VIEW(g_object_ref(chrome.view)));
  gtk_window_present(GTK_WINDOW(dialog));
}

void on_fullscreen(GSimpleAction*, GVariant*, gpointer data) {
  GtkWindow* window = chrome_of(data).window;
  if (gtk_window_is_fullscreen(window))
    gtk_window_unfullscreen(window);
  else
    gtk_window_fullscreen(window);
}

// The page shown, in the system browser: only a server's page, never the status page.
void on_open_in_browser(GSimpleAction*, GVariant*, gpointer data) {
  const char* uri = webkit_web_view_get_uri(chrome_of(data).view);
  if (uri != nullptr && g_str_has_prefix(uri, "http://")) open_external(uri);
}

std::optional<std::string> log_file() {
  // When no log location exists for this platform and environment, this gives nothing. The About
  // details then have no log path, and Show Log does nothing.
  const auto path = daemon::log_path(daemon::built_os, daemon::Env::from_process(daemon::built_os));
  return path ? std::optional<std::string>(path->string()) : std::nullopt;
}

void on_show_log(GSimpleAction*, GVariant*, gpointer) {
  // Opens the folder holding the log, not the file itself.
  if (const auto file = log_file())
    open_external(std::filesystem::path(*file).parent_path().string());
}

void on_about(GSimpleAction*, GVariant*, gpointer data) {
  ChromeState& chrome = chrome_of(data);
  std::string details;
  // Each detail becomes one line, and the same text is used as debug information and after the
  // description in the comments.
  for (const std::string& line : about_details(chrome.app->shell(), log_file()))
    details += line + "\n";
  const std::string comments = "The desktop window of tarnix.\n\n" + details;
  // AdwAboutWindow is deprecated from libadwaita 1.6 on, AdwAboutDialog exists from 1.5 on.
#if ADW_CHECK_VERSION(1, 5, 0)
  AdwDialog* about = adw_about_dialog_new();
  adw_about_dialog_set_application_name(ADW_ABOUT_DIALOG(about), "Mirvane");
  adw_about_dialog_set_application_icon(ADW_ABOUT_DIALOG(about), "com.brinvoss.mirvane");
  adw_about_dialog_set_version(ADW_ABOUT_DIALOG(about), version);
  adw_about_dialog_set_developer_name(ADW_ABOUT_DIALOG(about), "Brinvoss");
  adw_about_dialog_set_comments(ADW_ABOUT_DIALOG(about), comments.c_str());
  adw_about_dialog_set_debug_info(ADW_ABOUT_DIALOG(about), details.c_str());
  adw_dialog_present(about, GTK_WIDGET(chrome.window));
#else
  GtkWidget* about = adw_about_window_new();
  gtk_window_set_transient_for(GTK_WINDOW(about), chrome.window);
  gtk_window_set_modal(GTK_WINDOW(about), FALSE);  // no grab: the close button stays heard
  adw_about_window_set_application_name(ADW_ABOUT_WINDOW(about), "Mirvane");
  adw_about_window_set_application_icon(ADW_ABOUT_WINDOW(about), "com.brinvoss.mirvane");
  adw_about_window_set_version(ADW_ABOUT_WINDOW(about), version);
  adw_about_window_set_developer_name(ADW_ABOUT_WINDOW(about), "Brinvoss");
  adw_about_window_set_comments(ADW_ABOUT_WINDOW(about), comments.c_str());
  adw_about_window_set_debug_info(ADW_ABOUT_WINDOW(about), details.c_str());
  gtk_window_present(GTK_WINDOW(about));
#endif
}

// The primary menu, in the order people look for things.
GMenuModel* primary_menu() {
  GMenu* menu = g_menu_new();
  GMenu* page = g_menu_new();
  g_menu_append(page, "_Reload", "win.reload");
  g_menu_append(page, "_Home", "win.home");
  g_menu_append(page, "_Find…", "win.find");
  g_menu_append(page, "_Print…", "win.print");
  g_menu_append(page, "Open in _Browser", "win.open-in-browser");
  GMenu* zoom = g_menu_new();
  g_menu_append(zoom, "Zoom _In", "win.zoom-in");
  g_menu_append(zoom, "Zoom _Out", "win.zoom-out");
  g_menu_append(zoom, "_Actual Size", "win.zoom-reset");
  GMenu* app = g_menu_new();
  g_menu_append(app, "Show _Log", "app.show-log");
  g_menu_append(app, "_Keyboard Shortcuts", "win.shortcuts");
  g_menu_append(app, "_About Mirvane", "app.about");
  g_menu_append(app, "_Quit", "app.quit");
  // Each section is released after being appended, because the menu keeps its own reference. The
  // caller owns the returned menu.
  for (GMenu* section : {page, zoom, app}) {
    g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
    g_object_unref(section);
  }
  return G_MENU_MODEL(menu);
}

// The keyboard shortcuts: every key of the table above, in a plain window of its own
// (GtkShortcutsWindow is deprecated from GTK 4.18 on, and Debian 13's libadwaita has nothing
// in its place yet). Not modal: the main window's close button stays heard.
void on_shortcuts(GSimpleAction*, GVariant*, gpointer data) {
  GtkWidget* window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(window), "Keyboard Shortcuts");
  gtk_window_set_transient_for(GTK_WINDOW(window), chrome_of(data).window);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 8);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 24);
  gtk_widget_set_margin_top(grid, 18);
  gtk_widget_set_margin_start(grid, 18);
  gtk_widget_set_margin_end(grid, 18);
  gtk_widget_set_margin_bottom(grid, 18);
  int row = 0;
  // Rows follow the table's order. Each accelerator becomes its display label, so "<Primary>q"
  // shows as Ctrl+Q, and ones that fail to parse are left out.
  for (const WindowKey& key : keys) {
    std::string shown;
    for (const char* const* accel = key.accels; *accel != nullptr; ++accel) {
      guint keyval = 0;
      GdkModifierType modifiers{};
      if (!gtk_accelerator_parse(*accel, &keyval, &modifiers)) continue;
      // The label is newly allocated, and GCharPtr frees it once it has been copied into the
      // string.
      GCharPtr label(gtk_accelerator_get_label(keyval, modifiers));
      shown += (shown.empty() ? "" : ", ") + std::string(label.get());
    }
    GtkWidget* what = gtk_label_new(key.what);
    gtk_label_set_xalign(GTK_LABEL(what), 0);
    GtkWidget* accels = gtk_label_new(shown.c_str());
    gtk_label_set_xalign(GTK_LABEL(accels), 0);
    gtk_widget_add_css_class(accels, "dim-label");
    gtk_grid_attach(GTK_GRID(grid), what, 0, row, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), accels, 1, row, 1, 1);
    ++row;
  }
  gtk_window_set_child(GTK_WINDOW(window), grid);
  // Escape closes the window through its built-in window.close action.
  GtkEventController* escape = gtk_shortcut_controller_new();
  gtk_shortcut_controller_add_shortcut(
      GTK_SHORTCUT_CONTROLLER(escape),
      gtk_shortcut_new(gtk_keyval_trigger_new(GDK_KEY_Escape, GdkModifierType(0)),
                       gtk_named_action_new("window.close")));
  gtk_widget_add_controller(window, escape);
  gtk_window_present(GTK_WINDOW(window));
}

void apply_scheme(AdwStyleManager* style, GtkWindow* window, WebKitWebView* view) {
  // The light class is added only in the light scheme, matching the CSS in follow_colour_scheme,
  // where the plain class paints the dark background.
  const bool dark = adw_style_manager_get_dark(style);
  if (dark)
    gtk_widget_remove_css_class(GTK_WIDGET(window), "light");
  else
    gtk_widget_add_css_class(GTK_WIDGET(window), "light");
  GdkRGBA background{};
  // The view gets the same colour the CSS gives the window in this scheme.
  gdk_rgba_parse(&background, dark ? dark_background : light_background);
  webkit_web_view_set_background_color(view, &background);
}

}  // namespace

const WindowKey* window_keys(std::size_t& count) {
  // The count is the table's fixed length, and callers must read exactly that many entries.
  count = G_N_ELEMENTS(keys);
  return keys;
}

Chrome make_chrome(GtkApplication* application, GtkWindow* window, WebKitWebView* view,
                   const AppHandle& app) {
  // The subtitle stays empty until the page reports a title. The find fields stay null until
  // make_find_bar.
  auto* chrome = new ChromeState{app,     window,  view,   adw_window_title_new("Mirvane", ""),
                                 nullptr, nullptr, nullptr};
  // The state lives as long as the window and is deleted with it.
  g_object_set_data_full(G_OBJECT(window), "mirvane-chrome", chrome,
                         [](gpointer owned) { delete static_cast<ChromeState*>(owned); });

  GtkWidget* header = adw_header_bar_new();
  adw_header_bar_set_title_widget(ADW_HEADER_BAR(header), chrome->title);
  GtkWidget* menu_button = gtk_menu_button_new();
  gtk_menu_button_set_icon_name(GTK_MENU_BUTTON(menu_button), "open-menu-symbolic");
  gtk_menu_button_set_primary(GTK_MENU_BUTTON(menu_button), TRUE);  // F10 opens it
  gtk_widget_set_tooltip_text(menu_button, "Main Menu");
  gtk_accessible_update_property(GTK_ACCESSIBLE(menu_button), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 "Main Menu", -1);
  // The button keeps its own reference to the model, and this pointer drops the local one.
  GObjectPtr<GMenuModel> menu(primary_menu());
  gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(menu_button), menu.get());
  adw_header_bar_pack_end(ADW_HEADER_BAR(header), menu_button);
  // Needs chrome->view already set, since it connects to the view's find controller.
  chrome->find_bar = make_find_bar(*chrome);
  connect(view, "notify::title", on_page_title, chrome);

  static const GActionEntry window_actions[] = {
      {"find", on_find, nullptr, nullptr, nullptr, {}},
      {"print", on_print, nullptr, nullptr, nullptr, {}},
      {"fullscreen", on_fullscreen, nullptr, nullptr, nullptr, {}},
      {"open-in-browser", on_open_in_browser, nullptr, nullptr, nullptr, {}},
      {"shortcuts", on_shortcuts, nullptr, nullptr, nullptr, {}},
  };
  g_action_map_add_action_entries(G_ACTION_MAP(window), window_actions,
                                  G_N_ELEMENTS(window_actions), chrome);
  static const GActionEntry app_actions[] = {
      {"about", on_about, nullptr, nullptr, nullptr, {}},
      {"show-log", on_show_log, nullptr, nullptr, nullptr, {}},
  };
  // The app actions get this same state, so About and Show Log act through this window.
  g_action_map_add_action_entries(G_ACTION_MAP(application), app_actions, G_N_ELEMENTS(app_actions),
                                  chrome);
  // The caller places the header and the find bar. After this, the state is reachable only through
  // the window.
  return {header, chrome->find_bar};
}

void follow_colour_scheme(GtkWindow* window, WebKitWebView* view) {
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string window_css = std::string("window.mirvane { background: ") + dark_background +
                                 "; } window.mirvane.light { background: " + light_background +
                                 "; }";
  load_css(css, window_css.c_str());
  // The provider applies to the whole display, which keeps its own reference, so the local
  // reference is dropped just after.
  gtk_style_context_add_provider_for_display(gtk_widget_get_display(GTK_WIDGET(window)),
                                             GTK_STYLE_PROVIDER(css),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_widget_add_css_class(GTK_WIDGET(window), "mirvane");
  AdwStyleManager* style = adw_style_manager_get_default();
  apply_scheme(style, window, view);
  // g_signal_connect_object disconnects when the window goes, so scheme changes never reach a
  // destroyed window.
  g_signal_connect_object(
      style, "notify::dark", G_CALLBACK(+[](AdwStyleManager* manager, GParamSpec*, gpointer data) {
        auto* w = GTK_WINDOW(data);
        // The view is looked up through window data, not captured, because the handler is a plain
        // function. Until the data is set just below, a notification finds null and does nothing.
        auto* v = WEBKIT_WEB_VIEW(g_object_get_data(G_OBJECT(w), "mirvane-view"));
        if (v != nullptr) apply_scheme(manager, w, v);
      }),
      window, G_CONNECT_DEFAULT);
  g_object_set_data(G_OBJECT(window), "mirvane-view", view);
}

}  // namespace mirvane
