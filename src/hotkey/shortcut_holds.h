#pragma once
// A key held down is one press. The desktops' shortcut services report a
// shortcut again on every auto-repeat of its key while it is held:
// kglobalaccel sends globalShortcutPressed for each repeat and
// globalShortcutReleased once, when the key is let go, and KDE's portal
// passes them on as Activated and Deactivated. Plain state over the signals,
// kept by the one back-end thread that reads them.

#include <chrono>
#include <map>

#include "hotkey/shortcut_handles.h"

namespace vindara {

// Until a service has been seen to send a release, a shortcut reported
// again within this gap of its last report counts as still held: a service
// that never tells releases still gets one press per hold (the first repeat
// of a key comes after the keyboard's repeat delay, well under a second),
// and presses further apart stay separate.
inline constexpr std::chrono::milliseconds kShortcutRepeatGap{1000};

class ShortcutHolds {
  public:
    // Whether an activation of the action, read at `now`, is a new press
    // rather than the repeat of a key still held.
    bool activated(HotkeyAction action, std::chrono::steady_clock::time_point now);
    // The action's key was let go.
    void deactivated(HotkeyAction action);

  private:
    struct Hold {
        bool held = false;
        std::chrono::steady_clock::time_point last{};
    };
    std::map<HotkeyAction, Hold> holds_;
    bool releases_seen_ = false;
};

}  // namespace vindara
