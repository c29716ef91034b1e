/*
 * Gives the GTK calls that differ between GTK versions one form, chosen at compile time.
 * ask_where_to_save allocates a SaveRequest holding the caller's function and data, and passes it
 * to the dialog's finishing callback. That callback calls the function with the chosen file or
 * nullptr, then deletes the request and drops the dialog's reference. The file is released once
 * the function returns, so a function that keeps it must take its own reference.
 */
#include "gtk_compat.hpp"

#include "gtk_ptr.hpp"
#include "gtk_signal.hpp"

namespace mirvane {

void load_css(GtkCssProvider* css, const char* text) {
#if GTK_CHECK_VERSION(4, 12, 0)
  gtk_css_provider_load_from_string(css, text);
#else
  // -1 tells GTK that the text ends at its NUL byte.
  gtk_css_provider_load_from_data(css, text, -1);
#endif
}

namespace {

struct SaveRequest {
  SaveRequest(SaveChosen chosen, gpointer data) : chosen(chosen), data(data) {}
  SaveChosen chosen;
  gpointer data;
};

}  // namespace

#if GTK_CHECK_VERSION(4, 10, 0)

namespace {

void on_saved(GObject* dialog, GAsyncResult* result, gpointer request_data) {
  auto* request = static_cast<SaveRequest*>(request_data);
  // Cancelled or dismissed: an error, and no file.
  GObjectPtr<GFile> file(gtk_file_dialog_save_finish(GTK_FILE_DIALOG(dialog), result, nullptr));
  // The request is used before it is freed; the reference from gtk_file_dialog_new is dropped
  // last.
  request->chosen(file.get(), request->data);
  delete request;
  g_object_unref(dialog);
}

}  // namespace

void ask_where_to_save(GtkWindow* parent, const char* title, const char* folder, const char* name,
                       SaveChosen chosen, gpointer data) {
  GtkFileDialog* dialog = gtk_file_dialog_new();
  GObjectPtr<GFile> start(g_file_new_for_path(folder));
  gtk_file_dialog_set_initial_folder(dialog, start.get());
  gtk_file_dialog_set_title(dialog, title);
  gtk_file_dialog_set_accept_label(dialog, "_Save");
  gtk_file_dialog_set_modal(dialog, FALSE);
  gtk_file_dialog_set_initial_name(dialog, name);
  // The request travels as the async call's user data, and from here on_saved is its only owner.
  gtk_file_dialog_save(dialog, parent, nullptr, on_saved, new SaveRequest(chosen, data));
}

#else

namespace {

// Any response other than accept, cancel included, gives the function nullptr.
void on_response(GtkNativeDialog* dialog, int response, SaveRequest* request) {
  GObjectPtr<GFile> file(response == GTK_RESPONSE_ACCEPT
                             ? gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog))
                             : nullptr);
  request->chosen(file.get(), request->data);
  delete request;
  g_object_unref(dialog);
}

}  // namespace

void ask_where_to_save(GtkWindow* parent, const char* title, const char* folder, const char* name,
                       SaveChosen chosen, gpointer data) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title, parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), FALSE);
  GObjectPtr<GFile> start(g_file_new_for_path(folder));
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.get(), nullptr);
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), name);
  connect(dialog, "response", on_response, new SaveRequest(chosen, data));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

#endif

}  // namespace mirvane
