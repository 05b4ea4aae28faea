#pragma once
// What the agent needs to know about the desktop it runs in: whether the
// session is KDE Plasma, which display system GTK talks to, and the bridge
// that gives GTK the Breeze theme matching Plasma's colours.
//
// The decisions themselves are plain functions over the environment and the
// text of configuration files, so they are tested without a desktop; the
// wrappers below only gather their inputs.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vindara {

// The environment variables a decision looks at. A key present with an empty
// value counts as set.
using EnvironmentMap = std::map<std::string, std::string, std::less<>>;

// The variables is_kde_session reads, as the process environment holds them.
EnvironmentMap kde_session_environment();

// The environment rules of is_kde_session: KDE_FULL_SESSION "true" in any
// case, KDE_SESSION_VERSION set at all, or "kde"/"plasma" (any case) among
// the ":"-separated parts of XDG_CURRENT_DESKTOP, XDG_SESSION_DESKTOP or
// DESKTOP_SESSION. Values that are not valid UTF-8 are skipped.
bool is_kde_environment(const EnvironmentMap& environment);

// Whether some connection owns org.kde.KWin on the session bus. Any failure
// (no bus, failed call, odd reply) answers false.
bool kwin_owns_session_bus_name();

// True on a KDE Plasma session: the environment rules, else KWin on the bus.
// Looks again at every call; may make one blocking call on the session bus.
bool is_kde_session();

// The display system GTK runs on.
enum class DisplayBackend { Wayland = 0, X11 = 1, None = 2 };

// What kind of display GTK opened, as detect_display_backend sees it.
enum class DisplayKind { NoDisplay, Wayland, X11, Other };

// GDK_BACKEND "x11" or "wayland" (exactly) decides first; otherwise the kind
// of the default display.
DisplayBackend display_backend_for(std::optional<std::string_view> gdk_backend, DisplayKind kind);

// GTK main thread.
DisplayBackend detect_display_backend();

// ---- Theme bridge ------------------------------------------------------

inline constexpr std::string_view kSystemThemesDir = "/usr/share/themes";

// Whether <themes_dir>/<name>/gtk-4.0/gtk.css is a regular file (links
// followed).
bool gtk_theme_installed(std::string_view name,
                         const std::filesystem::path& themes_dir = kSystemThemesDir);

// Whether a GTK 4 settings.ini names a theme: a line that, after its leading
// white space, starts with "gtk-theme-name=" and has more than white space
// after the "=".
bool settings_ini_names_theme(std::string_view contents);

// Whether one kdeglobals file says the colours are dark: its ColorScheme
// name contains "dark", or else its [Colors:Window] BackgroundNormal is an
// R,G,B triple of luminance below 128. A light or missing answer is no answer.
bool kdeglobals_says_dark(std::string_view contents);

// The Breeze variant to use, or none when the needed theme is not installed.
std::optional<std::string> choose_breeze_theme(bool dark, bool breeze_dark_installed,
                                               bool breeze_installed);

// The folder holding the user's configuration: XDG_CONFIG_HOME when set
// (even empty), else HOME/.config, else none.
std::optional<std::filesystem::path> user_config_dir(const EnvironmentMap& environment);

// At process start, while only one thread runs: when the user chose no GTK
// theme and the session is KDE, sets GTK_THEME to Breeze or Breeze-Dark to
// match the KDE colours, provided that theme is installed in `themes_dir`.
void apply_desktop_theme(const std::filesystem::path& themes_dir = kSystemThemesDir);

}  // namespace vindara
