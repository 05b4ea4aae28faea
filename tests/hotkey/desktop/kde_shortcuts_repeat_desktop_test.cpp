// The KDE back-end against the real kglobalaccel with the X server's
// auto-repeat on. kglobalaccel reports a held shortcut at every repeat of its
// key (globalShortcutPressed) and once when it is let go
// (globalShortcutReleased); the agent hears one press per hold.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "hotkey/backend_waits.h"
#include "hotkey/desktop/held_shortcut.h"
#include "hotkey/kde_shortcuts.h"
#include "support/bus_monitor.h"
#include "support/desktop_session.h"
#include "support/real_kglobalaccel.h"

namespace vindara::testing {
namespace {

using State = ShortcutBindingState;

TEST(KdeShortcutsOnKGlobalAccel, AShortcutHeldThroughItsRepeatsIsOnePress) {
    DesktopSession session;
    // The key repeats 200 ms after it went down, then every 30 ms.
    RealKGlobalAccel accel(session, {"-ardelay", "200", "-arinterval", "30"});
    BusMonitor monitor(session.bus(), {"type='signal',interface='org.kde.kglobalaccel.Component'"});

    auto handle = spawn_kde_shortcuts(default_capture_bindings());
    ASSERT_TRUE(handle);
    ASSERT_EQ(wait_for_state(*handle, State::Bound), State::Bound);
    ASSERT_EQ(first_event_heard(*handle,
                                [&] {
                                    accel.press_combination({XK_Control_L, XK_Shift_L, XK_w});
                                }),
              (HotkeyEvent{119, 5, HotkeyAction::Window}));

    hold_through_repeats(
        monitor, "globalShortcutPressed", "globalShortcutReleased", "vindara-capture-1",
        [&] {
            accel.hold_combination({XK_Control_L, XK_Shift_L, XK_9});
        },
        [&] {
            accel.release_combination({XK_Control_L, XK_Shift_L, XK_9});
        });
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    // A separate press is a press of its own.
    accel.press_combination({XK_Control_L, XK_Shift_L, XK_9});
    accel.press_combination({XK_Control_L, XK_Shift_L, XK_s});
    const HotkeyEvent region{57, 5, HotkeyAction::Region};
    const HotkeyEvent screen{115, 5, HotkeyAction::Screen};
    EXPECT_EQ(events_until(*handle, screen), (std::vector<HotkeyEvent>{region, region, screen}));
}

}  // namespace
}  // namespace vindara::testing
