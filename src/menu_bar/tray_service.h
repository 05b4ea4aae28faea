#pragma once
// The StatusNotifierItem and its dbusmenu menu, served with GDBus from a
// thread of its own ("vindara-tray") on a private session-bus connection.
// The main thread starts it (without waiting: the thread connects and
// registers asynchronously), hands it menu updates (without waiting either;
// the menu's count is the main thread's own) and stops it (waiting for the
// thread, which never waits for the bus: even the session bus's address,
// which may have to be started first, is looked up on GLib's worker pool);
// the tray thread only ever sends messages back, never waits on the main
// thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "menu_bar/tray.h"
#include "menu_bar/tray_menu.h"
#include "settings/app_settings.h"
#include "utilities/icons.h"
#include "utilities/result.h"

namespace vindara {

// What the item shows, computed once when the tray starts.
struct TrayItemLook {
    std::string id = "dev.tormel.vindara";
    std::string title_text;  // "Vindara 1.0.2"
    std::string icon_name;
    std::string icon_theme_path;
    std::vector<TrayPixmap> pixmaps;
    bool has_theme_icon = false;
};

// The look of this installation: the tray icon's name and pixmaps, the theme
// folder, and whether the theme has "dev.tormel.vindara-tray".
TrayItemLook current_tray_item_look();

// IconName as published: empty when the theme lacks the tray icon and a
// pixmap can stand in for it.
std::string published_icon_name(const TrayItemLook& look);

// How the menu's displays are found; the service calls it at every rebuild.
using TrayDisplaySource = std::function<std::vector<TrayDisplayEntry>()>;
TrayDisplaySource current_tray_displays();

// Starts the tray thread, which connects, exports the item and its menu,
// takes the name "org.kde.StatusNotifierItem-<pid>-<n>" (the unique name
// inside a sandbox) and registers with org.kde.StatusNotifierWatcher, each
// step asked without waiting. A failure is told on standard error
// ("Vindara: tray registration failed: {}") once known, and the item is
// still served: whenever the watcher's name gets a new owner (a panel
// started late or restarted) the item registers with it. The error here is
// only a thread that could not start.
Result<std::unique_ptr<TrayHandle>> start_tray_service(const AppSettings& settings,
                                                       TrayItemLook look,
                                                       TrayDisplaySource displays);

}  // namespace vindara
