// The portal back-end against the real portal with its KDE back-end on KWin,
// whose keyboard repeats a held key. The portal activates a held shortcut at
// every repeat and deactivates it once when it is let go; the agent hears
// one press per hold.
#include <gtest/gtest.h>

#include "hotkey/backend_waits.h"
#include "hotkey/desktop/held_shortcut.h"
#include "hotkey/wayland_shortcuts.h"
#include "support/bus_monitor.h"
#include "support/desktop_session.h"
#include "support/kwin_fake_input.h"
#include "support/real_portal.h"

namespace vindara::testing {
namespace {

using State = ShortcutBindingState;

TEST(PortalShortcutsOnKde, AShortcutHeldThroughItsRepeatsIsOnePress) {
    DesktopSession session;
    RealKdePortal portal(session);
    BusMonitor monitor(session.bus(),
                       {"type='signal',interface='org.freedesktop.portal.GlobalShortcuts'"});

    auto handle = spawn_portal_shortcuts(default_capture_bindings());
    ASSERT_TRUE(handle);
    ASSERT_EQ(wait_for_state(*handle, State::AlreadyBound), State::AlreadyBound);
    portal.kwin().authorise_test_program();
    KwinFakeInput input;
    ASSERT_EQ(
        first_event_heard(*handle,
                          [&] {
                              input.press_combination({kEvdevLeftCtrl, kEvdevLeftShift, kEvdevW});
                          }),
        (HotkeyEvent{119, 5, HotkeyAction::Window}));

    hold_through_repeats(
        monitor, "Activated", "Deactivated", "vindara-capture-3",
        [&] {
            input.hold_keys({kEvdevLeftCtrl, kEvdevLeftShift, kEvdevS});
        },
        [&] {
            input.release_keys({kEvdevLeftCtrl, kEvdevLeftShift, kEvdevS});
        });
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    // A separate press is a press of its own.
    input.press_combination({kEvdevLeftCtrl, kEvdevLeftShift, kEvdevS});
    input.press_combination({kEvdevLeftCtrl, kEvdevLeftShift, kEvdevW});
    const HotkeyEvent screen{115, 5, HotkeyAction::Screen};
    const HotkeyEvent window{119, 5, HotkeyAction::Window};
    EXPECT_EQ(events_until(*handle, window), (std::vector<HotkeyEvent>{screen, screen, window}));
}

}  // namespace
}  // namespace vindara::testing
