#pragma once
// The real KWin (Wayland) for a test: a virtual output drawn with software
// OpenGL, Xwayland, and ScreenShot2 with its real permission check, on the
// DesktopSession's bus and runtime folder. While it lives WAYLAND_DISPLAY and
// DISPLAY (Xwayland) point at it and the session says it is KDE's.
//
// KWin lets a program call ScreenShot2 (and use fake input) only when an
// installed desktop entry lists the interface and its Exec= names the
// program's canonical path; authorise_test_program() installs such an entry
// for this test program in $XDG_DATA_HOME/applications.

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/desktop_session.h"
#include "utilities/glib_ptr.h"
#include "utilities/result.h"
#include "utilities/rgba_image.h"

namespace vindara::testing {

struct RealKwinOptions {
    int width = 1280;
    int height = 800;
    // pipewire and wireplumber first, for KWin's screen casts (the portal).
    bool pipewire = false;
    // Breeze's title bars on the windows that ask KWin for them; without,
    // KWin frames no window whatever it asks.
    bool decorations = false;
};

// One ScreenShot2 answer as KWin gave it.
struct KwinShot {
    GVariantPtr results;  // the a{sv} reply
    std::vector<std::uint8_t> bytes;
};

class RealKwin {
  public:
    // Throws std::runtime_error naming what is missing, or with KWin's own
    // output when it does not come up.
    explicit RealKwin(DesktopSession& session, RealKwinOptions options = {});
    ~RealKwin();
    RealKwin(const RealKwin&) = delete;
    RealKwin& operator=(const RealKwin&) = delete;

    const std::string& wayland_display() const { return wayland_display_; }
    const std::string& x_display() const { return x_display_; }
    int width() const { return options_.width; }
    int height() const { return options_.height; }

    // Installs the desktop entry for this test program and returns once KWin
    // answers its captures; throws when KWin never does.
    void authorise_test_program();
    // Removes it and returns once KWin refuses this program again.
    void revoke_test_program();

    // A ScreenShot2 call from this process ("CaptureActiveWindow", or
    // "CaptureArea" with a rectangle): KWin's answer, or the D-Bus error name.
    Result<KwinShot> screenshot(const std::string& member,
                                std::optional<std::vector<std::uint32_t>> area = std::nullopt);
    // KWin's id of the active window (needs the authorisation).
    std::optional<std::string> active_window_id();
    // The whole workspace as KWin shows it now (needs the authorisation).
    std::optional<RgbaImage> workspace();
    // What KWin says of one of its windows (getWindowInfo: "caption", the
    // frame's "width" and "height", "noBorder", ...), as an a{sv}; none for
    // an id it does not know.
    GVariantPtr window_info(const std::string& id);

  private:
    std::filesystem::path entry_path() const;

    DesktopSession& session_;
    RealKwinOptions options_;
    std::string wayland_display_;
    std::string x_display_;
};

// Whether a ScreenShot2 error is KWin's refusal of the caller.
bool is_kwin_refusal(const std::string& error);

}  // namespace vindara::testing
