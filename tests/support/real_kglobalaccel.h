#pragma once
// The real kglobalaccel (KDE's global shortcut daemon) for a test, on a
// private Xvfb (TestDisplay) and the DesktopSession's bus. It grabs the keys
// of registered shortcuts on that X server, so keys pressed through XTest
// reach it, and it emits org.kde.kglobalaccel.Component.globalShortcutPressed
// on /component/<component name>.
//
// Qt key codes (what setShortcut takes): a key's Qt code plus the modifier
// bits below, e.g. Ctrl+Alt+P = kQtControl | kQtAlt | 0x50.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/desktop_session.h"
#include "support/test_display.h"

namespace vindara::testing {

inline constexpr std::uint32_t kQtShift = 0x02000000;
inline constexpr std::uint32_t kQtControl = 0x04000000;
inline constexpr std::uint32_t kQtAlt = 0x08000000;
inline constexpr std::uint32_t kQtMeta = 0x10000000;

class RealKGlobalAccel {
  public:
    // Throws std::runtime_error naming what is missing, or with its log.
    // `server_arguments` go to its Xvfb (e.g. the auto-repeat's timing).
    explicit RealKGlobalAccel(DesktopSession& session,
                              const std::vector<std::string>& server_arguments = {});

    TestDisplay& display() { return display_; }
    // Holds the keys (X keysyms) in order through XTest, then lets them go in
    // reverse, as a user presses a combination.
    void press_combination(std::initializer_list<std::uint32_t> keysyms);
    // The two halves of a press, for keys held down meanwhile.
    void hold_combination(std::initializer_list<std::uint32_t> keysyms);
    void release_combination(std::initializer_list<std::uint32_t> keysyms);

  private:
    xcb_keycode_t keycode_of(std::uint32_t keysym);
    DesktopSession& session_;
    TestDisplay display_;
};

}  // namespace vindara::testing
