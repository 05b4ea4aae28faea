#pragma once
// What the agent needs to know about the desktop it runs in: whether the
// session is KDE Plasma, which display system GTK talks to, and the bridge
// that gives GTK the Breeze theme matching Plasma's colours.
//
// The decisions themselves are plain functions in `desktop_rules.h`; the
// functions here only gather their inputs.

#include <filesystem>
#include <functional>
#include <string_view>

#include "utilities/desktop_rules.h"

typedef struct _GDBusConnection GDBusConnection;

namespace vindara {

// The variables is_kde_session reads, as the process environment holds them.
EnvironmentMap kde_session_environment();

inline constexpr std::string_view kKwinBusName = "org.kde.KWin";

// Answers that come later, on the GTK main thread: the callbacks of the
// asynchronous forms below run on GLib's default main context, never inside
// the call that started them. Call those forms on the GTK main thread.
using DesktopAnswer = std::function<void(bool)>;
using SessionBusAnswer = std::function<void(GDBusConnection* bus)>;

// Whether some connection owns org.kde.KWin on `bus`: the one way KWin is
// asked after on a bus. A failed call or an odd reply answers false. Blocks
// until the bus answers; kwin_owns_bus_name_async asks the same question
// without waiting and hands the answer to `done`.
bool kwin_owns_bus_name(GDBusConnection* bus);
void kwin_owns_bus_name_async(GDBusConnection* bus, DesktopAnswer done);

// The same on the process's shared session-bus connection; no bus answers
// false.
bool kwin_owns_session_bus_name();

// The process's shared session-bus connection, connected without waiting;
// `done` gets null when there is none.
void session_bus_async(SessionBusAnswer done);

// True on a KDE Plasma session: the environment rules, else KWin on the bus.
// Looks again at every call. is_kde_session may make one blocking call on
// the session bus: for worker threads and for the start before the main
// loop. On the GTK main thread use is_kde_session_async, which decides the
// same way without waiting (the environment alone answers true at once, but
// still through `done` later).
bool is_kde_session();
void is_kde_session_async(DesktopAnswer done);

// GTK main thread.
DisplayBackend detect_display_backend();

// ---- Theme bridge ------------------------------------------------------

inline constexpr std::string_view kSystemThemesDir = "/usr/share/themes";

// Whether <themes_dir>/<name>/gtk-4.0/gtk.css is a regular file (links
// followed).
bool gtk_theme_installed(std::string_view name,
                         const std::filesystem::path& themes_dir = kSystemThemesDir);

// At process start, while only one thread runs: when the user chose no GTK
// theme and the session is KDE, sets GTK_THEME to Breeze or Breeze-Dark to
// match the KDE colours, provided that theme is installed in `themes_dir`.
void apply_desktop_theme(const std::filesystem::path& themes_dir = kSystemThemesDir);

}  // namespace vindara
