#pragma once
// The desktop decisions that need neither GTK nor a bus: the environment
// rules of the KDE test, the display system GTK runs on, and the reading of
// GTK and KDE configuration files. Plain functions over the environment and
// file contents, tested without a desktop; `desktop.h` gathers their inputs.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vindara {

// The environment variables a decision looks at. A key present with an empty
// value counts as set.
using EnvironmentMap = std::map<std::string, std::string, std::less<>>;

// The environment rules of is_kde_session: KDE_FULL_SESSION "true" in any
// case, KDE_SESSION_VERSION set at all, or "kde"/"plasma" (any case) among
// the ":"-separated parts of XDG_CURRENT_DESKTOP, XDG_SESSION_DESKTOP or
// DESKTOP_SESSION. Values that are not valid UTF-8 are skipped.
bool is_kde_environment(const EnvironmentMap& environment);

// The display system GTK runs on.
enum class DisplayBackend { Wayland = 0, X11 = 1, None = 2 };

// What kind of display GTK opened, as detect_display_backend sees it.
enum class DisplayKind { NoDisplay, Wayland, X11, Other };

// GDK_BACKEND "x11" or "wayland" (exactly) decides first; otherwise the kind
// of the default display.
DisplayBackend display_backend_for(std::optional<std::string_view> gdk_backend, DisplayKind kind);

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

}  // namespace vindara
