#pragma once
// What the agent needs to know about the desktop it runs in: whether the
// session is KDE Plasma, which display system GTK talks to, and the bridge
// that gives GTK the Breeze theme matching Plasma's colours.
//
// The decisions themselves are plain functions in `desktop_rules.h`; the
// functions here only gather their inputs.

#include <filesystem>
#include <string_view>

#include "utilities/desktop_rules.h"

typedef struct _GDBusConnection GDBusConnection;

namespace vindara {

// The variables is_kde_session reads, as the process environment holds them.
EnvironmentMap kde_session_environment();

inline constexpr std::string_view kKwinBusName = "org.kde.KWin";

// Whether some connection owns org.kde.KWin on `bus`: the one way KWin is
// asked after on a bus. A failed call or an odd reply answers false.
bool kwin_owns_bus_name(GDBusConnection* bus);

// The same on the process's shared session-bus connection; no bus answers
// false.
bool kwin_owns_session_bus_name();

// True on a KDE Plasma session: the environment rules, else KWin on the bus.
// Looks again at every call; may make one blocking call on the session bus.
bool is_kde_session();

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
