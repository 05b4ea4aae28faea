#pragma once
// The real desktop portal (xdg-desktop-portal) with a real back-end, on the
// DesktopSession's bus, with PipeWire and the permission store:
//
//  - RealGnomePortal: mutter headless (a virtual monitor, software
//    rendering, no X11) and the GNOME back-end. Monitor streams deliver real
//    frames.
//  - RealKdePortal: the real KWin (RealKwin) and the KDE back-end. KWin's
//    virtual output never signals a new frame, so a monitor stream
//    negotiates but sends nothing: test frames with a window stream.
//
// Both portals ask the user in a chooser dialog unless a restore token lets
// them skip it; grant_screencast() pre-seeds the permission store with a
// token as the portal itself stores it after "Share" with restoring allowed.
// A token is used once: the portal answers Start with a new one.

#include <gio/gio.h>

#include <cstdint>
#include <optional>
#include <string>

#include "support/bus_monitor.h"
#include "support/desktop_session.h"
#include "support/real_kwin.h"

namespace vindara::testing {

struct RealPortalOptions {
    int width = 1280;
    int height = 800;
};

class RealGnomePortal {
  public:
    // Throws std::runtime_error naming what is missing, or quoting the log of
    // the service that did not come up.
    explicit RealGnomePortal(DesktopSession& session, RealPortalOptions options = {});

    // `token` restores mutter's virtual monitor without the chooser.
    void grant_screencast(const std::string& token);
    // Presses and releases a key (X keysym) through mutter's remote desktop
    // input, e.g. to answer the chooser (0xff1b Escape cancels it).
    void press_key(std::uint32_t keysym);

    int width() const { return options_.width; }
    int height() const { return options_.height; }

  private:
    DesktopSession& session_;
    RealPortalOptions options_;
};

class RealKdePortal {
  public:
    explicit RealKdePortal(DesktopSession& session, RealPortalOptions options = {});

    RealKwin& kwin() { return kwin_; }
    // `token` restores KWin's first output without the chooser.
    void grant_screencast_output(const std::string& token);
    // `token` restores the window with that KWin id (RealKwin::active_window_id)
    // without the chooser; ask for a window stream (types 2) with it.
    void grant_screencast_window(const std::string& token, const std::string& window_id);

  private:
    DesktopSession& session_;
    RealKwin kwin_;
};

// A BusMonitor rule for what the portal asks its back-end's ScreenCast.
inline constexpr const char* kPortalBackendScreenCastCalls =
    "type='method_call',interface='org.freedesktop.impl.portal.ScreenCast'";
// Whether the portal handed its back-end restore data with a SelectSources
// call it monitored: then the back-end restores the grant without its
// chooser; without, the chooser shows.
bool carries_restore_data(const MonitoredMessage& backend_select_sources);

// Starts the permission store and the portal itself for the back-end the
// session's XDG_CURRENT_DESKTOP names; used by both fixtures.
void start_portal_services(DesktopSession& session, const std::string& backend_service,
                           const std::string& backend_bus_name,
                           const std::vector<std::string>& backend_argv,
                           const Environment& backend_environment);

// Writes a screencast grant into the permission store: the host program
// (empty application id) may use `token`, whose restore data is `data`
// (a (suv) value as the back-end stores it).
void store_screencast_grant(DesktopSession& session, const std::string& token, GVariant* data);

}  // namespace vindara::testing
