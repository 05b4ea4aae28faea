#pragma once
// The agent's own icons: looked up in the desktop's icon theme under the
// application id first, and otherwise taken from the data folder of the
// source tree, so that a build that was never installed still shows them.
//
// Every function that takes a data folder has a twin without it that uses the
// agent's own: the installed one when the agent runs installed, else the
// source tree's, fixed at build time.

#include <gtk/gtk.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "utilities/desktop_rules.h"
#include "utilities/glib_ptr.h"

namespace vindara {

// The source tree's data folder, as the build saw it.
std::filesystem::path source_data_dir();

// The agent's icon files: `data_dir` holds icons/hicolor/<size>/apps/...,
// `theme_dir` is the folder whose hicolor theme GTK is told to search.
struct IconFolders {
    std::filesystem::path data_dir;
    std::filesystem::path theme_dir;
};

// The share folder of the prefix the executable is installed under when its
// icons/hicolor holds the application icon (data and theme folder alike:
// share/icons/hicolor has the same shape as data/icons/hicolor); else the
// source tree's data folder and its icon-theme folder.
IconFolders agent_icon_folders();

// One image of the tray item: A, R, G, B bytes per pixel (ARGB32 in network
// byte order, as StatusNotifierItem's IconPixmap wants it), rows top to
// bottom without padding.
struct TrayPixmap {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> argb;
};

// The tray icon sizes looked for, smallest first.
inline constexpr const char* kTrayIconSizes[] = {"16x16", "22x22", "24x24",
                                                 "32x32", "48x48", "64x64"};

// A PNG file as a tray pixmap; none when it cannot be read or decoded.
std::optional<TrayPixmap> load_tray_pixmap(const std::filesystem::path& png_file);

// One pixmap per tray icon size whose file loads, in size order; the pixmap's
// size is the decoded image's. Decodes anew at every call.
std::vector<TrayPixmap> tray_icon_pixmaps(const std::filesystem::path& data_dir);
std::vector<TrayPixmap> tray_icon_pixmaps();

// The folder handed to the tray as its icon theme path: the first of
// XDG_DATA_HOME/icons (set and not empty), HOME/.local/share/icons (HOME set),
// /usr/local/share/icons and /usr/share/icons that has a hicolor folder;
// /usr/share/icons when none has.
std::string tray_icon_theme_dir(const EnvironmentMap& environment);
std::string tray_icon_theme_dir();

// Whether the hicolor folders the agent ships icons in, under `theme_dir`,
// hold a PNG or SVG of that name, read from the folder alone: no display,
// and no wait for GTK. A listing of the folders serves later questions until
// one of them changes. Any thread.
bool theme_folder_has_icon(const std::filesystem::path& theme_dir, const std::string& name);
bool own_icon_folder_has_icon(const std::string& name);

// Puts the agent's data folder (whose icons/hicolor GTK would search) among
// the system data folders, unless one of them is that folder already. GLib
// reads that list from XDG_DATA_DIRS once per process and GTK's icon theme
// starts from it, so GTK's first read of the desktop's themes, on a thread of
// its own, takes in the agent's icons: nothing is added later, when GTK would
// drop what it read and read it all again. The variable itself is put back
// at once, for the programs the agent starts. While the process is
// single-threaded, before GTK starts; no effect once GLib has read the list.
void add_icon_folder_to_data_dirs();

// GTK main thread, for the rest.

// Has GTK start reading the desktop's icon themes, which it does on a thread
// of its own: the first question to the theme (install_icon_theme_path's
// included) waits for that read, so the agent asks it a while later, when
// the read is over. Nothing without a display.
void start_icon_theme_read();

// Adds the data folder's icon theme to the default display's icon theme, at
// the first call of the process only (also when that call found no display),
// unless GTK searches it already. GTK then drops the themes it has read; they
// are read again on GLib's task pool rather than at the main thread's next
// question (which waits for that read meanwhile).
void install_icon_theme_path();

// Whether the default display's icon theme has the icon; false without one.
// An icon of the agent's own theme folder, once installed, is answered from
// the folder without waiting for GTK to read the desktop's themes.
bool icon_theme_has_icon(const std::string& name);

// For an icon name that not every desktop theme has (drawing tools, say):
// the name itself when the display's theme has it, else the agent's own
// drawing of it, shipped beside its application icons as
// "dev.tormel.vindara-<name>". Adds the agent's icon folder first.
std::string themed_or_own_icon(const std::string& name);

// The tray icon's theme name when the theme has it, else the path of the
// 24-pixel tray file when that exists, else the theme name all the same.
std::string tray_icon_name(const std::filesystem::path& data_dir);
std::string tray_icon_name();

// The application icon: from the icon theme at 48 pixels, else the 512-pixel
// PNG, else the SVG of the data folder; none when nothing loads.
GObjectPtr<GdkPaintable> load_app_icon(const std::filesystem::path& data_dir);
GObjectPtr<GdkPaintable> load_app_icon();

// Whether the data folder's symbolic application icon loads as a texture.
bool app_symbolic_icon_loads(const std::filesystem::path& data_dir);
bool app_symbolic_icon_loads();

}  // namespace vindara
