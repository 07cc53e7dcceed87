#include "gtk/save_dialog.hpp"

#include <future>
#include <memory>

namespace morvale::gtk {

namespace {

struct DialogCall {
    GtkWindow* parent;
    std::string proposed_name;
    SaveFilter filter;
    std::promise<std::optional<std::filesystem::path>> chosen;
};

// The main thread keeps its own reference to the call, so the promise outlives set_value even
// when the waiting worker returns at once.
using SharedCall = std::shared_ptr<DialogCall>;

bool stopped = false;  // main thread only

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    SharedCall call = *static_cast<SharedCall*>(data);
    std::optional<std::filesystem::path> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
        char* path = file != nullptr ? g_file_get_path(file) : nullptr;
        // A location that is no local file path comes back as an empty path, which no file
        // can be written to.
        chosen = std::filesystem::path(path != nullptr ? path : "");
        g_free(path);
        if (file != nullptr) g_object_unref(file);
    }
    call->chosen.set_value(std::move(chosen));
    g_object_unref(dialog);
}

gboolean show_dialog(gpointer data) {
    const SharedCall& call = *static_cast<SharedCall*>(data);
    if (stopped) {
        call->chosen.set_value(std::nullopt);
        return G_SOURCE_REMOVE;
    }
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        nullptr, call->parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, call->proposed_name.c_str());
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, call->filter.name.c_str());
    for (const auto& extension : call->filter.extensions) {
        gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating filter
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(on_response), new SharedCall(call),
        [](gpointer data, GClosure*) { delete static_cast<SharedCall*>(data); }, GConnectFlags{});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    return G_SOURCE_REMOVE;
}

}  // namespace

void stop_save_dialogs() {
    stopped = true;
}

SaveDialog native_save_dialog(GtkWindow* parent) {
    return [parent](const std::string& proposed_name,
                    const SaveFilter& filter) -> std::optional<std::filesystem::path> {
        auto call = std::make_shared<DialogCall>(parent, proposed_name, filter);
        auto chosen = call->chosen.get_future();
        // Through the loop, so on the main thread also while a quit runs the loop turn by turn.
        g_idle_add_full(G_PRIORITY_DEFAULT, show_dialog, new SharedCall(call),
                        [](gpointer data) { delete static_cast<SharedCall*>(data); });
        return chosen.get();
    };
}

}  // namespace morvale::gtk
