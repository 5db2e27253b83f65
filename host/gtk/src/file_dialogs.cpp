// The desktop's file and confirmation dialogs. None runs a nested loop: each
// answers through its "response" signal, so the main loop and the pages go
// on while it is shown, and each handler is called exactly once.
#include "file_dialogs.hpp"

#include <gtk/gtk.h>

#include <utility>

#include "guarded.hpp"
#include "praxilune/host/gtk/gtk_shell.hpp"

namespace praxilune {

namespace {

// One filter ("CSV 文件", say) listing the patterns and types a dialog
// offers; nothing is added when the request names none.
void addFileFilter(GtkFileChooserNative* chooser, const std::string& name,
                   const std::vector<std::string>& patterns,
                   const std::vector<std::string>& mimeTypes) {
    if (patterns.empty() && mimeTypes.empty()) {
        return;
    }
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, name.c_str());
    for (const std::string& pattern : patterns) {
        gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    for (const std::string& type : mimeTypes) {
        gtk_file_filter_add_mime_type(filter, type.c_str());
    }
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);  // takes the filter
}

// What an open dialog needs when its answer comes: the handler, kept until
// the "response" signal (the dialog is not run in a nested loop, so the
// main loop and the pages go on while it is shown).
struct PendingFiles {
    GtkFileChooserNative* chooser = nullptr;
    FilesChosenHandler done;
};

void onFilesResponse(GtkNativeDialog*, gint response, gpointer data) {
    auto* pending = static_cast<PendingFiles*>(data);
    std::vector<std::string> paths;
    guarded("file chooser", [&] {
        if (response == GTK_RESPONSE_ACCEPT) {
            GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(pending->chooser));
            for (GSList* item = files; item != nullptr; item = item->next) {
                paths.emplace_back(static_cast<char*>(item->data));
            }
            g_slist_free_full(files, g_free);
        }
    });
    FilesChosenHandler done = std::move(pending->done);
    g_object_unref(pending->chooser);
    delete pending;
    guarded("file chooser answer", [&] { done(std::move(paths)); });
}

struct PendingSave {
    GtkFileChooserNative* chooser = nullptr;
    SaveFileChosenHandler done;
};

void onSaveResponse(GtkNativeDialog*, gint response, gpointer data) {
    auto* pending = static_cast<PendingSave*>(data);
    std::optional<std::string> path;
    guarded("save dialog", [&] {
        if (response == GTK_RESPONSE_ACCEPT) {
            if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(pending->chooser))) {
                path = name;
                g_free(name);
            }
        }
    });
    SaveFileChosenHandler done = std::move(pending->done);
    g_object_unref(pending->chooser);
    delete pending;
    guarded("save dialog answer", [&] { done(std::move(path)); });
}

void onConfirmationResponse(GtkDialog* dialog, gint response, gpointer data) {
    auto* done = static_cast<ConfirmationHandler*>(data);
    const bool accepted = response == GTK_RESPONSE_ACCEPT;
    gtk_widget_destroy(GTK_WIDGET(dialog));
    ConfirmationHandler handler = std::move(*done);
    delete done;
    guarded("confirmation answer", [&] { handler(accepted); });
}

}  // namespace

void showOpenDialog(GtkWindow* parent, const FileChooserRequest& request, FilesChosenHandler done) {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        request.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), request.multiple);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
    addFileFilter(chooser, request.filterName, request.patterns, request.mimeTypes);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    auto* pending = new PendingFiles{chooser, std::move(done)};
    g_signal_connect(chooser, "response", G_CALLBACK(onFilesResponse), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void showSaveDialog(GtkWindow* parent, const SaveFileRequest& request, SaveFileChosenHandler done) {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        request.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
    // The dialog asks before an existing file is replaced; the path it
    // gives back may then be written without asking again.
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    if (!request.suggestedName.empty()) {
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), request.suggestedName.c_str());
    }
    addFileFilter(chooser, request.filterName, request.patterns, request.mimeTypes);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    auto* pending = new PendingSave{chooser, std::move(done)};
    g_signal_connect(chooser, "response", G_CALLBACK(onSaveResponse), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void showConfirmDialog(GtkWindow* parent, const ConfirmationRequest& request,
                       ConfirmationHandler done) {
    GtkWidget* dialog = gtk_message_dialog_new(
        parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", request.message.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), request.cancelLabel.c_str(), GTK_RESPONSE_CANCEL);
    GtkWidget* accept =
        gtk_dialog_add_button(GTK_DIALOG(dialog), request.acceptLabel.c_str(), GTK_RESPONSE_ACCEPT);
    gtk_style_context_add_class(gtk_widget_get_style_context(accept),
                                GTK_STYLE_CLASS_DESTRUCTIVE_ACTION);
    // Enter must not destroy data: the safe answer is the default.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    gtk_window_set_title(GTK_WINDOW(dialog), kSettingsWindowTitle);
    g_signal_connect(dialog, "response", G_CALLBACK(onConfirmationResponse),
                     new ConfirmationHandler(std::move(done)));
    gtk_widget_show_all(dialog);
}

}  // namespace praxilune
