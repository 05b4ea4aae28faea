// The KDE back-end against the real kglobalaccel: the capture shortcuts are
// registered with their keys, and a key pressed on its X server reaches the
// agent's event channel.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "hotkey/backend_waits.h"
#include "hotkey/kde_shortcuts.h"
#include "support/desktop_session.h"
#include "support/real_kglobalaccel.h"

namespace vindara::testing {
namespace {

using State = ShortcutBindingState;

TEST(KdeShortcutsOnKGlobalAccel, TheCaptureShortcutsAreBoundAndAPressArrives) {
    DesktopSession session;
    RealKGlobalAccel accel(session);

    // The defaults: Ctrl+Shift+9, Ctrl+Shift+w, Ctrl+Shift+s.
    auto handle = spawn_kde_shortcuts(default_capture_bindings());
    ASSERT_TRUE(handle);
    ASSERT_EQ(wait_for_state(*handle, State::Bound), State::Bound);

    // The daemon grabs the key on its own time after setShortcut answers:
    // press again until the press is heard.
    std::optional<HotkeyEvent> event = first_event_heard(*handle, [&] {
        accel.press_combination({XK_Control_L, XK_Shift_L, XK_9});
    });
    ASSERT_TRUE(event) << "no press reached the agent";
    EXPECT_EQ(*event, (HotkeyEvent{57, 5, HotkeyAction::Region}));

    accel.press_combination({XK_Control_L, XK_Shift_L, XK_s});
    EXPECT_EQ(next_event(*handle), (HotkeyEvent{115, 5, HotkeyAction::Screen}));
    EXPECT_EQ(current_state(*handle), State::Bound);
}

}  // namespace
}  // namespace vindara::testing
