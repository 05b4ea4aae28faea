/*
 * Gathers the inputs of the decisions in desktop_rules from the process environment, the session
 * bus, GDK and the user's configuration files, then hands them to those plain functions.
 * KwinQuestion builds the NameHasOwner call once, and the call is sent either blocking or
 * asynchronously. The asynchronous KDE test chains session_bus_async into
 * kwin_owns_bus_name_async. Each asynchronous step parks its std::function on the heap as GLib
 * user data, and the completion callback takes it back and frees it. apply_desktop_theme checks
 * GTK_THEME, then settings.ini, then the KDE test, then kdeglobals, and only then may set
 * GTK_THEME for the whole process.
 */
#include "utilities/desktop.h"

#include <gdk/wayland/gdkwayland.h>
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>

#include "utilities/glib_ptr.h"

namespace vindara {

namespace {

// A file's contents when it can be read and is valid UTF-8 text.
std::optional<std::string> read_text_file(const std::string& path) {
    GCharPtr contents;
    gsize length = 0;
    // A missing or unreadable file gives nullopt; no GError is collected, so the reason is
    // dropped.
    if (!g_file_get_contents(path.c_str(), contents.out(), &length, nullptr)) return std::nullopt;
    // The check covers the reported length rather than stopping at the first NUL byte, so a file
    // with an embedded NUL is rejected too.
    if (!g_utf8_validate_len(contents.get(), length, nullptr)) return std::nullopt;
    return std::string(contents.get(), length);
}

EnvironmentMap read_environment(std::initializer_list<const char*> names) {
    EnvironmentMap environment;
    for (const char* name : names) {
        // Unset variables stay out of the map, but a variable set to an empty string is kept, and
        // the rules count that as set.
        if (const char* value = std::getenv(name)) environment.emplace(name, value);
    }
    return environment;
}

}  // namespace

EnvironmentMap kde_session_environment() {
    return read_environment({"KDE_FULL_SESSION", "KDE_SESSION_VERSION", "XDG_CURRENT_DESKTOP",
                             "XDG_SESSION_DESKTOP", "DESKTOP_SESSION"});
}

// The NameHasOwner question about KWin, asked the same way whether the
// caller waits for it or not.
struct KwinQuestion {
    static constexpr const char* kBus = "org.freedesktop.DBus";
    static constexpr const char* kPath = "/org/freedesktop/DBus";
    static constexpr const char* kMethod = "NameHasOwner";
    // g_variant_new returns a floating reference, which the GDBus call consumes, so nothing here
    // frees it.
    static GVariant* arguments() { return g_variant_new("(s)", kKwinBusName.data()); }
    // With the expected reply type given, a reply of any other shape makes the call fail, so
    // answer only ever sees null or a "(b)" tuple.
    static const GVariantType* reply_type() { return G_VARIANT_TYPE("(b)"); }
    // Null (the call failed) answers false.
    static bool answer(GVariant* reply) {
        if (!reply) return false;
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        return owned;
    }
};

bool kwin_owns_bus_name(GDBusConnection* bus) {
    // Default timeout (-1), no cancellable and no error kept: any failure simply leaves reply
    // null.
    auto reply = GVariantPtr::adopt(g_dbus_connection_call_sync(
        bus, KwinQuestion::kBus, KwinQuestion::kPath, KwinQuestion::kBus, KwinQuestion::kMethod,
        KwinQuestion::arguments(), KwinQuestion::reply_type(), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        nullptr));
    return KwinQuestion::answer(reply.get());
}

void kwin_owns_bus_name_async(GDBusConnection* bus, DesktopAnswer done) {
    g_dbus_connection_call(
        bus, KwinQuestion::kBus, KwinQuestion::kPath, KwinQuestion::kBus, KwinQuestion::kMethod,
        KwinQuestion::arguments(), KwinQuestion::reply_type(), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            // Taking the heap std::function back into a unique_ptr frees it after it runs, whether
            // the call succeeded or failed.
            std::unique_ptr<DesktopAnswer> done(static_cast<DesktopAnswer*>(data));
            auto reply = GVariantPtr::adopt(
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
            (*done)(KwinQuestion::answer(reply.get()));
        },
        new DesktopAnswer(std::move(done)));
}

bool kwin_owns_session_bus_name() {
    // The shared connection reference returned here is adopted, so it is released when bus goes
    // out of scope.
    auto bus =
        GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    // With no session bus, the answer is false and no question is asked.
    return bus && kwin_owns_bus_name(bus.get());
}

void session_bus_async(SessionBusAnswer done) {
    g_bus_get(
        G_BUS_TYPE_SESSION, nullptr,
        +[](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<SessionBusAnswer> done(static_cast<SessionBusAnswer*>(data));
            // A failed connection hands done a null bus.
            auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_finish(result, nullptr));
            (*done)(bus.get());
        },
        new SessionBusAnswer(std::move(done)));
}

bool is_kde_session() {
    // The environment is checked first, so the blocking bus call is made only when the environment
    // says nothing.
    return is_kde_environment(kde_session_environment()) || kwin_owns_session_bus_name();
}

void is_kde_session_async(DesktopAnswer done) {
    if (is_kde_environment(kde_session_environment())) {
        // Even an answer known at once goes through a zero-delay timeout, so done never runs
        // inside is_kde_session_async itself.
        add_self_owned_timeout(0, [done = std::move(done)] {
            done(true);
            return false;
        });
        return;
    }
    // done is moved into this lambda and then moved on again into kwin_owns_bus_name_async;
    // mutable allows that second move.
    session_bus_async([done = std::move(done)](GDBusConnection* bus) mutable {
        if (!bus) {
            done(false);
            return;
        }
        kwin_owns_bus_name_async(bus, std::move(done));
    });
}

DisplayBackend detect_display_backend() {
    const char* requested = std::getenv("GDK_BACKEND");
    std::optional<std::string_view> gdk_backend;
    // An unset GDK_BACKEND stays nullopt, and display_backend_for then goes by the display kind
    // alone.
    if (requested) gdk_backend = requested;

    DisplayKind kind = DisplayKind::NoDisplay;
    // Before GTK has opened a display there is no default one, so kind stays NoDisplay.
    if (GdkDisplay* display = gdk_display_get_default()) {
        if (GDK_IS_WAYLAND_DISPLAY(display))
            kind = DisplayKind::Wayland;
        else if (GDK_IS_X11_DISPLAY(display))
            kind = DisplayKind::X11;
        else
            kind = DisplayKind::Other;
    }
    return display_backend_for(gdk_backend, kind);
}

bool gtk_theme_installed(std::string_view name, const std::filesystem::path& themes_dir) {
    std::error_code error;
    // The error_code overload turns a missing directory or a permission error into false instead
    // of an exception. Example: "Breeze" with the default directory checks
    // /usr/share/themes/Breeze/gtk-4.0/gtk.css.
    return std::filesystem::is_regular_file(
        themes_dir.string() + "/" + std::string(name) + "/gtk-4.0/gtk.css", error);
}

void apply_desktop_theme(const std::filesystem::path& themes_dir) {
    // A theme the user set through GTK_THEME always wins; nothing else is read.
    if (std::getenv("GTK_THEME")) return;

    const auto config_dir = user_config_dir(read_environment({"XDG_CONFIG_HOME", "HOME"}));
    if (config_dir) {
        const auto settings = read_text_file(config_dir->string() + "/gtk-4.0/settings.ini");
        // A theme named in the user's GTK 4 settings.ini also wins; an unreadable or theme-less
        // file falls through to the KDE test.
        if (settings && settings_ini_names_theme(*settings)) return;
    }
    // This may block on the session bus, which is acceptable only because it runs before the main
    // loop.
    if (!is_kde_session()) return;

    bool dark = false;
    if (config_dir) {
        // The user's kdeglobals is tried first, then kdedefaults; the first that says dark
        // decides, and a light or unreadable file does not rule out the next.
        for (const char* file : {"/kdeglobals", "/kdedefaults/kdeglobals"}) {
            const auto contents = read_text_file(config_dir->string() + file);
            if (contents && kdeglobals_says_dark(*contents)) {
                dark = true;
                break;
            }
        }
    }
    // Breeze-Dark's presence matters only when the colours are dark. Example: dark, with only
    // Breeze installed, picks Breeze.
    const auto theme =
        choose_breeze_theme(dark, dark && gtk_theme_installed("Breeze-Dark", themes_dir),
                            gtk_theme_installed("Breeze", themes_dir));
    // The overwrite flag is set; nothing is set when neither theme is installed. setenv changes
    // the shared process environment, which is why this runs while only one thread exists.
    if (theme) setenv("GTK_THEME", theme->c_str(), 1);
}

}  // namespace vindara
