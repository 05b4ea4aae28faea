#pragma once
// Short notices that go away by themselves ("Saved to …", "Link copied").
// On KDE Plasma they go to Plasma's own on-screen display; elsewhere, or when
// Plasma does not answer, a small undecorated toast window shows them for
// 2.6 seconds.

#include <string>
#include <string_view>

#include "utilities/desktop.h"

namespace vindara {

inline constexpr unsigned kToastMilliseconds = 2600;

// Any thread. Off the GTK main thread the notice is queued onto the default
// main context and shown there once the main loop is idle; the text is copied
// before this returns.
void show_hud_text(std::string_view text);

// GTK main thread only: Plasma's on-screen display on KDE, else the toast.
// Never waits: the KDE question and Plasma's answer come back to the main
// loop, and the toast, when one is needed, is made there afterwards. Notices
// are settled in any order but the newest one stays on screen: one decided
// after a newer one was shown is dropped.
void show_hud_toast(const std::string& text);

// Asks Plasma's on-screen display to show the text without waiting; `done`
// runs later on the GTK main thread with whether Plasma showed it: false when
// there is no session bus or the call fails (a hung plasmashell: after
// D-Bus's default time-out).
void show_plasma_osd_async(const std::string& text, DesktopAnswer done);

// The toast style sheet, installed once per process on the default display.
void install_toast_css();

}  // namespace vindara
