// The portal route on the real portal with its KDE back-end on the real KWin:
// a session opened on a grant, and the handshake and PipeWire stream of a
// window.
//
// KWin's virtual output never signals a new frame, so a monitor stream
// negotiates but never sends one: frames are tested with a window stream,
// which KWin sends whenever the window is repainted (the test window keeps
// repainting a small square). Whole-screen frames are the GNOME test's.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "capture/engine/frame_conversion.h"
#include "capture/portal_capture.h"
#include "capture/stored_token_options.h"
#include "settings/app_settings.h"
#include "support/bus_monitor.h"
#include "support/desktop_session.h"
#include "support/real_portal.h"
#include "support/shared_desktop.h"
#include "support/test_window.h"

namespace vindara {
namespace {

using testing::BusMonitor;
using testing::DesktopSession;
using testing::RealKdePortal;
using testing::TestWindow;
using testing::TestWindowSpec;

struct KdeDesktop {
    DesktopSession session;
    RealKdePortal portal{session};
    BusMonitor backend{session.bus(), {testing::kPortalBackendScreenCastCalls}};
    BusMonitor closes{session.bus(),
                      {"type='method_call',interface='org.freedesktop.portal.Session',"
                       "member='Close'"}};
    std::optional<TestWindow> window;

    KdeDesktop() {
        portal.kwin().authorise_test_program();
        TestWindowSpec spec;
        spec.animate = true;
        window.emplace(spec);
        session.wait_for("kwin", "the test window on the screen", [&] {
            auto shown = portal.kwin().workspace();
            return shown && testing::find_test_window(*shown).has_value();
        });
    }
};

using PortalKdeDesktopTest = testing::SharedDesktopTest<KdeDesktop>;

TEST_F(PortalKdeDesktopTest, ASessionOnAGrantOpensWithoutTheChooserKeepsTheTokenAndCloses) {
    const std::string granted = "9c0f7e52-5d7a-4b8e-8f00-0ddc0ffee002";
    desktop().portal.grant_screencast_output(granted);
    settings_set_string(shared_settings(), "portalRestoreToken", granted);
    const std::size_t closes_before = desktop().closes.calls("Close").size();

    auto session = open_screencast_session(CaptureMode::Screen, testing::stored_token_options());
    ASSERT_TRUE(session);
    session->close.send(PortalCloseSignal{});
    session->close.reset();

    // The back-end was asked with the grant's data, so no chooser showed,
    // and the portal's answer is kept for the captures that follow.
    const auto asked = desktop().backend.calls("SelectSources");
    ASSERT_FALSE(asked.empty());
    EXPECT_TRUE(testing::carries_restore_data(asked.back()));
    EXPECT_EQ(settings_get_string(shared_settings(), "portalRestoreToken"), granted);
    // The session closes as soon as it is told to.
    EXPECT_TRUE(desktop().closes.wait_for(
        [&](const auto& seen) { return seen.size() > closes_before; }, std::chrono::seconds(10)));
}

TEST_F(PortalKdeDesktopTest, AWindowStreamDeliversTheWindowsFrames) {
    auto window_id = desktop().portal.kwin().active_window_id();
    ASSERT_TRUE(window_id);
    const std::string granted = "2e5b8a10-77c4-4f0e-b1d3-0ddc0ffee003";
    desktop().portal.grant_screencast_window(granted, *window_id);

    PortalHandshake handshake = spawn_portal_handshake(ScreencastRequest{granted, true});
    PortalReply reply = wait_portal_reply(std::move(handshake.reply), std::chrono::seconds(60));
    const auto* failure = std::get_if<PortalFailure>(&reply);
    ASSERT_FALSE(failure) << failure->message;
    const auto& stream = std::get<ScreencastStream>(reply);
    EXPECT_TRUE(stream.window_source);
    EXPECT_TRUE(stream.restore_token);

    auto capture = spawn_pipewire_capture(stream.node_id);
    ASSERT_TRUE(capture);
    PipewireWait frame = wait_pipewire_frame(*capture, std::chrono::seconds(60));
    capture->stop->store(true);
    handshake.close.send(PortalCloseSignal{});
    const auto* code = std::get_if<PipewireFailure>(&frame);
    ASSERT_FALSE(code) << "no frame: code " << int(*code);
    const auto& got = std::get<PipewireFrame>(frame);
    auto image = convert_frame_to_rgba(got.format, got.bytes, got.width, got.height);
    ASSERT_TRUE(image);
    EXPECT_EQ(testing::describe_test_window_mismatch(*image, desktop().window->spec()), "");
}

}  // namespace
}  // namespace vindara
