#include "utilities/gtk_compat.h"

#include <gdk/wayland/gdkwayland.h>

#include <memory>
#include <utility>

#include "utilities/glib_ptr.h"

// GtkDialog, GtkMessageDialog and GtkFileChooserNative are the 4.8 way and
// deprecated later; this file exists to wrap them.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace vindara {

namespace {

// Drops a reference from an idle callback instead of now: the object may be in
// the middle of emitting the signal whose handler lets go of it.
void release_when_idle(GObjectPtr<GObject> object) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE, [](gpointer) { return G_SOURCE_REMOVE; }, object.release(),
        g_object_unref);
}

// One answer per dialog: the first "response" (or the dialog's destruction
// without one) runs the handler, then the dialog window is destroyed. The
// handler may still read the dialog's state; on destruction it gets
// GTK_RESPONSE_NONE.
using DialogHandler = std::function<void(GtkDialog* dialog, int response)>;

struct DialogAnswer {
    DialogHandler handler;
    bool answered = false;

    void answer(GtkDialog* dialog, int response) {
        if (answered) return;
        answered = true;
        auto handler_now = std::move(handler);
        if (handler_now) handler_now(dialog, response);
    }

    static void on_response(GtkDialog* dialog, int response, gpointer data) {
        auto* self = static_cast<DialogAnswer*>(data);
        if (self->answered) return;
        self->answer(dialog, response);
        gtk_window_destroy(GTK_WINDOW(dialog));
    }
    static void on_destroy(GtkWidget* dialog, gpointer data) {
        static_cast<DialogAnswer*>(data)->answer(GTK_DIALOG(dialog), GTK_RESPONSE_NONE);
    }
    static void free(gpointer data, GClosure*) {
        std::unique_ptr<DialogAnswer> owned(static_cast<DialogAnswer*>(data));
    }
};

void answer_dialog_once(GtkDialog* dialog, DialogHandler handler) {
    auto answer = std::make_unique<DialogAnswer>();
    answer->handler = std::move(handler);
    DialogAnswer* raw = answer.get();
    g_signal_connect(dialog, "destroy", G_CALLBACK(&DialogAnswer::on_destroy), raw);
    // The response handler's closure owns the state, so it lives exactly as
    // long as the dialog's signal handlers.
    g_signal_connect_data(dialog, "response", G_CALLBACK(&DialogAnswer::on_response),
                          answer.release(), &DialogAnswer::free, GConnectFlags(0));
}

GdkDisplay* display_of(GtkWindow* parent) {
    return parent ? gtk_widget_get_display(GTK_WIDGET(parent)) : gdk_display_get_default();
}

}  // namespace

GtkWindow* show_alert(GtkWindow* parent, const AlertOptions& options, AlertCallback on_answer) {
    const auto flags =
        GtkDialogFlags((options.modal ? GTK_DIALOG_MODAL : 0) | GTK_DIALOG_DESTROY_WITH_PARENT);
    GtkWidget* dialog = gtk_message_dialog_new(parent, flags, GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE,
                                               "%s", options.message.c_str());
    if (!options.detail.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                                 options.detail.c_str());

    std::vector<std::string> labels = options.buttons;
    if (labels.empty()) labels.push_back("Close");
    for (std::size_t index = 0; index < labels.size(); ++index) {
        // Plain labels: a translated text may hold an underscore of its own.
        GtkWidget* button = gtk_button_new_with_label(labels[index].c_str());
        gtk_dialog_add_action_widget(GTK_DIALOG(dialog), button, int(index));
    }
    const int count = int(labels.size());
    if (options.default_button >= 0 && options.default_button < count)
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), options.default_button);

    const int cancel = options.cancel_button < count ? options.cancel_button : -1;
    answer_dialog_once(GTK_DIALOG(dialog),
                       [cancel, count, on_answer = std::move(on_answer)](GtkDialog*, int response) {
                           if (!on_answer) return;
                           if (response >= 0 && response < count)
                               on_answer(response);
                           else if (cancel >= 0)
                               on_answer(cancel);
                           else
                               on_answer(std::nullopt);
                       });
    gtk_window_present(GTK_WINDOW(dialog));
    return GTK_WINDOW(dialog);
}

void launch_uri(GtkWindow* parent, const std::string& uri, std::function<void(Result<Unit>)> done) {
    GObjectPtr<GAppLaunchContext> context;
    if (GdkDisplay* display = display_of(parent))
        context = GObjectPtr<GAppLaunchContext>::adopt(
            G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)));

    using Done = std::function<void(Result<Unit>)>;
    auto pending = std::make_unique<Done>(std::move(done));
    g_app_info_launch_default_for_uri_async(
        uri.c_str(), context.get(), nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Done> finished(static_cast<Done*>(data));
            GErrorHolder error;
            const bool launched = g_app_info_launch_default_for_uri_finish(result, error.out());
            if (!*finished) return;
            if (launched)
                (*finished)(Unit{});
            else
                (*finished)(make_error(error.message()));
        },
        pending.release());
}

namespace {

struct FolderRequest {
    GObjectPtr<GtkFileChooserNative> chooser;
    FolderCallback on_answer;

    static void on_response(GtkNativeDialog* dialog, int response, gpointer data) {
        std::unique_ptr<FolderRequest> request(static_cast<FolderRequest*>(data));
        std::optional<std::string> folder;
        if (response == GTK_RESPONSE_ACCEPT) {
            auto file =
                GObjectPtr<GFile>::adopt(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)));
            if (file) {
                auto path = GCharPtr::adopt(g_file_get_path(file.get()));
                if (path) folder = path.text();
            }
        }
        g_signal_handlers_disconnect_by_data(dialog, data);
        gtk_native_dialog_destroy(dialog);
        release_when_idle(GObjectPtr<GObject>::adopt(G_OBJECT(request->chooser.release())));
        if (request->on_answer) request->on_answer(std::move(folder));
    }
};

}  // namespace

void choose_folder(GtkWindow* parent, const FolderChooserOptions& options,
                   FolderCallback on_answer) {
    auto request = std::make_unique<FolderRequest>();
    request->on_answer = std::move(on_answer);
    request->chooser = GObjectPtr<GtkFileChooserNative>::adopt(gtk_file_chooser_native_new(
        options.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
        options.accept_label.empty() ? nullptr : options.accept_label.c_str(), nullptr));
    GtkFileChooserNative* chooser = request->chooser.get();
    if (options.initial_folder) {
        auto folder =
            GObjectPtr<GFile>::adopt(g_file_new_for_path(options.initial_folder->c_str()));
        if (g_file_query_file_type(folder.get(), G_FILE_QUERY_INFO_NONE, nullptr) ==
            G_FILE_TYPE_DIRECTORY)
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder.get(), nullptr);
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    // The request keeps the chooser alive until it answers; the answer frees both.
    g_signal_connect(chooser, "response", G_CALLBACK(&FolderRequest::on_response),
                     request.release());
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void prepare_undecorated_window(GtkWindow* window) {
    GtkWidget* widget = GTK_WIDGET(window);
    if (!GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(widget)) || gtk_widget_get_mapped(widget))
        return;
    gtk_widget_realize(widget);
    // Hiding a surface that is not shown only lets its Wayland surface go;
    // the next show makes a new one.
    if (GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window))) gdk_surface_hide(surface);
}

}  // namespace vindara

G_GNUC_END_IGNORE_DEPRECATIONS
