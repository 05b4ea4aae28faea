// The portal route on the real portal with its GNOME back-end on mutter:
// ScreenCast and a real PipeWire stream of mutter's virtual monitor.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>

#include "capture/capture_backend.h"
#include "capture/capture_by_mode.h"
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
using testing::MonitoredMessage;
using testing::RealGnomePortal;
using testing::TestWindow;
using testing::TestWindowSpec;

constexpr std::uint32_t kEscape = 0xff1b;

struct GnomeDesktop {
    DesktopSession session;
    RealGnomePortal portal{session};
    // What the portal asks its back-end: with restore data the back-end
    // skips its chooser, without it the chooser shows.
    BusMonitor backend{session.bus(), {testing::kPortalBackendScreenCastCalls}};
    std::optional<TestWindow> window;

    GnomeDesktop() {
        window.emplace(TestWindowSpec{});
        // The window's first picture has reached mutter, which shows it in
        // its monitor's frames only some frames later: wait until a capture
        // of the monitor shows it, so that no case sees the screen from
        // before. A grant of its own keeps the chooser away.
        const std::string token = "0c0ffee0-5e70-4a11-9b00-0ddc0ffee000";
        portal.grant_screencast(token);
        settings_set_string(shared_settings(), "portalRestoreToken", token);
        session.wait_for(
            "mutter", "the test window in the monitor's frames",
            [&] {
                CaptureOutcome shown = capture_screen_pipewire(testing::stored_token_options());
                return shown.is_image() &&
                       testing::describe_test_window_mismatch(shown.image().image, window->spec())
                           .empty();
            },
            std::chrono::seconds(90));
    }
};

using PortalGnomeDesktopTest = testing::SharedDesktopTest<GnomeDesktop>;

// One capture on a thread of its own. Should the portal show its chooser,
// the test says so and cancels the chooser, so a failure never hangs.
CaptureOutcome capture_without_chooser(GnomeDesktop& desktop) {
    const std::size_t asked_before = desktop.backend.calls("SelectSources").size();
    auto capture = std::async(std::launch::async, [] {
        auto queue = std::make_shared<CaptureQueue>();
        run_capture_worker(queue, CaptureMode::Screen, testing::stored_token_options());
        auto outcomes = queue->take_all();
        return outcomes.empty() ? CaptureOutcome(CaptureFailure::Unsupported)
                                : std::move(outcomes.front().outcome);
    });
    bool chooser = false;
    while (capture.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        const auto asked = desktop.backend.calls("SelectSources");
        if (!chooser && asked.size() > asked_before &&
            !testing::carries_restore_data(asked.back())) {
            ADD_FAILURE() << "the portal asked its back-end without restore data, so its "
                             "chooser shows; cancelling it";
            chooser = true;
        }
        // The chooser maps some time after it is asked for; keep cancelling.
        if (chooser) desktop.portal.press_key(kEscape);
    }
    return capture.get();
}

TEST_F(PortalGnomeDesktopTest, TheSessionTakesThePortalRoute) {
    auto route = choose_capture_route(SessionEnvironment::current(), CaptureMode::Screen, {});
    ASSERT_TRUE(route);
    EXPECT_EQ((*route)->name(), "portal");
}

// A screen capture that must come back as mutter's frame of its virtual
// monitor with the test window on it, the back-end asked with restore data.
void expect_mutter_frame(GnomeDesktop& desktop, const std::string& token) {
    const std::size_t asked_before = desktop.backend.calls("SelectSources").size();
    CaptureOutcome outcome = capture_without_chooser(desktop);
    ASSERT_TRUE(outcome.is_image()) << capture_failure_name(*outcome.failure());
    const CapturedImage& image = outcome.image();
    const double width = desktop.portal.width(), height = desktop.portal.height();
    EXPECT_EQ(image.image.width, static_cast<std::uint32_t>(width));
    EXPECT_EQ(image.image.height, static_cast<std::uint32_t>(height));
    EXPECT_EQ(image.logical_rect, (LogicalRect{0, 0, width, height}));
    EXPECT_EQ(testing::describe_test_window_mismatch(image.image, desktop.window->spec()), "");

    const auto asked = desktop.backend.calls("SelectSources");
    ASSERT_EQ(asked.size(), asked_before + 1);
    EXPECT_TRUE(testing::carries_restore_data(asked.back()));
    // The portal answers with the token it restored; the agent keeps it.
    EXPECT_EQ(settings_get_string(shared_settings(), "portalRestoreToken"), token);
}

TEST_F(PortalGnomeDesktopTest, AScreenCaptureWithAGrantIsMuttersFrame) {
    // The grant a user gave with "Share" and restoring allowed.
    const std::string granted = "4b1d2d36-2c55-4d2e-9a65-0ddc0ffee001";
    desktop().portal.grant_screencast(granted);
    settings_set_string(shared_settings(), "portalRestoreToken", granted);
    expect_mutter_frame(desktop(), granted);
}

TEST_F(PortalGnomeDesktopTest, ASecondCaptureReusesTheTokenWithoutTheChooser) {
    // The portal keeps the grant it restored for the bus connection that
    // asked (the session was opened to last while the application runs), so
    // the second capture only skips the chooser when the agent asks from the
    // same connection as the first.
    const std::string granted = "7f3a9c21-0b6e-4d4f-8c2a-0ddc0ffee004";
    desktop().portal.grant_screencast(granted);
    settings_set_string(shared_settings(), "portalRestoreToken", granted);
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("capture " + std::to_string(round));
        expect_mutter_frame(desktop(), granted);
    }
}

}  // namespace
}  // namespace vindara
