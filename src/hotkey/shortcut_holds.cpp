/*
 * Tells a new press of a capture shortcut from the repeat of a key still held, per action, using
 * the press and release reports of one back-end thread.
 */
#include "hotkey/shortcut_holds.h"

namespace vindara {

bool ShortcutHolds::activated(HotkeyAction action, std::chrono::steady_clock::time_point now) {
    // An action seen for the first time gets a default Hold that is not held, so its first report
    // is a new press.
    Hold& hold = holds_[action];
    // Before any release is seen, the gap is measured from the last report, so steady repeats stay
    // one press: reports at 0, 500 and 1600 ms give new, repeat, new.
    const bool repeat = hold.held && (releases_seen_ || now - hold.last < kShortcutRepeatGap);
    hold = {true, now};
    return !repeat;
}

void ShortcutHolds::deactivated(HotkeyAction action) {
    // A release of any action switches every action from gap timing to waiting for its release.
    releases_seen_ = true;
    holds_[action].held = false;
}

}  // namespace vindara
