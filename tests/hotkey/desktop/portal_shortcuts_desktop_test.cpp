// The portal back-end against the real portal with its KDE back-end on KWin:
// the capture shortcuts are bound, a key pressed through KWin reaches the
// agent, and stopping the back-end closes its session.
#include <gtest/gtest.h>

#include "hotkey/backend_waits.h"
#include "hotkey/wayland_shortcuts.h"
#include "support/bus_monitor.h"
#include "support/desktop_session.h"
#include "support/fake_service.h"
#include "support/kwin_fake_input.h"
#include "support/real_portal.h"

namespace vindara::testing {
namespace {

using State = ShortcutBindingState;
using namespace std::chrono_literals;

TEST(PortalShortcutsOnKde, TheCaptureShortcutsAreBoundPressedAndTheSessionClosed) {
    DesktopSession session;
    RealKdePortal portal(session);
    BusMonitor monitor(
        session.bus(),
        {"type='method_call',interface='org.freedesktop.portal.Session'",
         "type='method_call',interface='org.freedesktop.impl.portal.GlobalShortcuts'",
         "type='method_call',interface='org.freedesktop.portal.GlobalShortcuts'"});

    auto handle = spawn_portal_shortcuts(default_capture_bindings());
    ASSERT_TRUE(handle);
    // KDE's portal lists the shortcuts the session was created with, so the
    // listing before the binding already shows them with keys.
    const State state = wait_for_state(*handle, State::AlreadyBound);
    for (const MonitoredMessage& message : monitor.messages())
        std::fprintf(stderr, "%s.%s %s %s\n", message.interface.c_str(), message.member.c_str(),
                     message.path.c_str(),
                     message.body ? print_variant(message.body.get()).c_str() : "");
    ASSERT_EQ(state, State::AlreadyBound);

    // A press through KWin's own input path, as a keyboard's would come.
    portal.kwin().authorise_test_program();
    KwinFakeInput input;
    EXPECT_EQ(
        first_event_heard(*handle,
                          [&] {
                              input.press_combination({kEvdevLeftCtrl, kEvdevLeftShift, kEvdevS});
                          }),
        (HotkeyEvent{115, 5, HotkeyAction::Screen}));

    handle.reset();
    EXPECT_TRUE(monitor.wait_for(
        [](const std::vector<MonitoredMessage>& seen) {
            for (const MonitoredMessage& message : seen)
                if (message.interface == "org.freedesktop.portal.Session" &&
                    message.member == "Close")
                    return true;
            return false;
        },
        10s));
}

}  // namespace
}  // namespace vindara::testing
