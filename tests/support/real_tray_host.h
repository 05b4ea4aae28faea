#pragma once
// A real StatusNotifierItem host for a test: xfce4-panel (its systray plugin
// is both org.kde.StatusNotifierWatcher and the host, menus through
// libdbusmenu-gtk3) on a private Xvfb (TestDisplay) and the DesktopSession's
// bus. The panel is a strip of kPanelHeight pixels at the top of the screen
// with the tray at its right end; icons are kTrayIconSize pixels. Clicks go
// through display() (XTest): a right click on an icon opens the item's
// dbusmenu menu, a left click calls the item's Activate.
//
// What the xfce host calls on an item's menu: GetLayout, AboutToShowGroup and
// EventGroup (Plasma calls AboutToShow and Event instead); an item must
// answer both families.

#include <string>
#include <vector>

#include "support/desktop_session.h"
#include "support/test_display.h"

namespace vindara::testing {

class RealTrayHost {
  public:
    static constexpr int kPanelHeight = 32;
    static constexpr int kTrayIconSize = 22;

    // Throws std::runtime_error naming what is missing, or with its log.
    explicit RealTrayHost(DesktopSession& session);

    TestDisplay& display() { return display_; }
    // The watcher's RegisteredStatusNotifierItems ("bus name/path" entries).
    std::vector<std::string> registered_items();
    // Whether a host has registered with the watcher.
    bool host_registered();

  private:
    DesktopSession& session_;
    TestDisplay display_;
};

}  // namespace vindara::testing
