#include "utilities/capture_hud.h"

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <new>
#include <optional>

#include "utilities/desktop.h"
#include "utilities/display_css.h"
#include "utilities/glib_ptr.h"

namespace vindara {

namespace {

constexpr const char* kToastCss =
    "window.vindara-toast-window {\n"
    "  background: none;\n"
    "  background-color: transparent;\n"
    "}\n"
    ".vindara-toast {\n"
    "  background-color: #1b1b1d;\n"
    "  border: 1px solid rgba(255, 255, 255, 0.16);\n"
    "  border-radius: 12px;\n"
    "  padding: 12px 18px;\n"
    "}\n"
    ".vindara-toast label {\n"
    "  color: #f5f5f7;\n"
    "  font-size: 13px;\n"
    "}\n";

// The toast on screen now, touched on the GTK main thread only. The window
// reference keeps the object valid after it was closed, so closing it twice
// (its timer and the next notice) is harmless.
struct CurrentToast {
    GObjectPtr<GtkWindow> window;
    SourceHandle close_timer;
};

// Never destroyed: a static destructor would drop GTK objects after GTK
// itself may be gone.
std::optional<CurrentToast>& current_toast() {
    alignas(std::optional<CurrentToast>) static unsigned char
        storage[sizeof(std::optional<CurrentToast>)];
    static auto* const toast = ::new (storage) std::optional<CurrentToast>();
    return *toast;
}

void close_current_toast() {
    auto& toast = current_toast();
    if (!toast) return;
    CurrentToast old = std::move(*toast);
    toast.reset();
    old.close_timer.reset();
    if (old.window) gtk_window_destroy(old.window.get());
}

// Notices are numbered in the order they were asked for, on the GTK main
// thread. Each is decided on its own (the KDE question, Plasma's answer), so
// an older one may be decided after a newer one: it is then dropped, and the
// newest notice stays the one on screen.
struct NoticeOrder {
    std::uint64_t last_asked = 0;
    std::uint64_t last_shown = 0;
};

NoticeOrder& notice_order() {
    static NoticeOrder order;
    return order;
}

void show_toast_window(const std::string& text) {
    if (!gdk_display_get_default()) return;
    install_toast_css();
    close_current_toast();

    GtkWidget* window = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(window), "Vindara");
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_widget_set_focusable(window, FALSE);
    gtk_widget_add_css_class(window, "vindara-toast-window");
    gtk_window_set_default_size(GTK_WINDOW(window), 320, 56);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    gtk_widget_add_css_class(box, "vindara-toast");
    GtkWidget* icon = gtk_image_new_from_icon_name("dev.tormel.vindara");
    gtk_image_set_pixel_size(GTK_IMAGE(icon), 20);
    gtk_box_append(GTK_BOX(box), icon);
    GtkWidget* label = gtk_label_new(text.c_str());
    // Wrapped, never shortened: the end of a failure text ("... (os error
    // 20)") is the part that tells the user what went wrong. Long words
    // (paths) break between characters.
    gtk_label_set_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 42);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_box_append(GTK_BOX(box), label);
    gtk_window_set_child(GTK_WINDOW(window), box);

    gtk_window_present(GTK_WINDOW(window));

    auto shown = GObjectPtr<GtkWindow>::retain(GTK_WINDOW(window));
    // The timer holds its own reference: whatever happened to the toast in
    // the meantime, it closes a live object.
    auto timer = add_timeout(kToastMilliseconds, [shown] {
        auto& toast = current_toast();
        if (toast && toast->window == shown) {
            // Leave the handle to be dropped with the next notice: resetting
            // it here would destroy the source that is running.
            toast->window.reset();
        }
        gtk_window_destroy(shown.get());
        return false;
    });
    current_toast() = CurrentToast{std::move(shown), std::move(timer)};
}

// A notice decided: by Plasma (`shown_by_plasma`) or for the toast.
void settle_notice(std::uint64_t number, const std::string& text, bool shown_by_plasma) {
    NoticeOrder& order = notice_order();
    if (number < order.last_shown) return;
    order.last_shown = number;
    if (!shown_by_plasma) show_toast_window(text);
}

gboolean show_queued_toast(gpointer text) {
    show_hud_toast(static_cast<const char*>(text));
    return G_SOURCE_REMOVE;
}

}  // namespace

void install_toast_css() {
    install_display_css(kToastCss, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void show_plasma_osd_async(const std::string& text, DesktopAnswer done) {
    session_bus_async([text, done = std::move(done)](GDBusConnection* bus) mutable {
        if (!bus) {
            done(false);
            return;
        }
        g_dbus_connection_call(
            bus, "org.kde.plasmashell", "/org/kde/osdService", "org.kde.osdService", "showText",
            g_variant_new("(ss)", "dialog-information-symbolic", text.c_str()), nullptr,
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<DesktopAnswer> done(static_cast<DesktopAnswer*>(data));
                auto reply = GVariantPtr::adopt(
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
                (*done)(bool(reply));
            },
            new DesktopAnswer(std::move(done)));
    });
}

void show_hud_toast(const std::string& text) {
    const std::uint64_t number = ++notice_order().last_asked;
    is_kde_session_async([number, text](bool kde) {
        if (!kde) {
            settle_notice(number, text, false);
            return;
        }
        show_plasma_osd_async(text,
                              [number, text](bool shown) { settle_notice(number, text, shown); });
    });
}

void show_hud_text(std::string_view text) {
    if (g_main_context_is_owner(g_main_context_default())) {
        show_hud_toast(std::string(text));
        return;
    }
    // Always an idle source, never g_main_context_invoke: that would run the
    // toast on this thread whenever it can acquire the default context, e.g.
    // while the main thread is busy outside the main loop.
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, show_queued_toast, g_strndup(text.data(), text.size()),
                    g_free);
}

}  // namespace vindara
