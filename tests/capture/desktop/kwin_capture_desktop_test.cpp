// The KWin route on the real KWin: ScreenShot2 with its real permission
// check, real pixels of a window of known colours.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "capture/capture_by_mode.h"
#include "capture/capture_probe.h"
#include "capture/kwin_capture.h"
#include "support/desktop_session.h"
#include "support/open_descriptors.h"
#include "support/real_kwin.h"
#include "support/shared_desktop.h"
#include "support/test_window.h"

namespace vindara {
namespace {

using testing::DesktopSession;
using testing::RealKwin;
using testing::TestWindow;
using testing::TestWindowSpec;

// One KWin for every case: starting it is what takes time.
struct KwinDesktop {
    // Members are built in declaration order: the session exists before RealKwin is given it.
    DesktopSession session;
    RealKwin kwin{session};
    // Held in an optional so the window is created only in the constructor body, after the test
    // program has been authorised.
    std::optional<TestWindow> window;

    KwinDesktop() {
        // The refusal case revokes this authorisation and grants it again at its end, so the other
        // cases, which share this desktop, still capture.
        kwin.authorise_test_program();
        TestWindowSpec spec;
        spec.width = 320;
        spec.height = 240;
        window.emplace(spec);
        // KWin centres and activates the window; wait until it shows.
        session.wait_for("kwin", "the test window on the screen", [&] {
            // A workspace that cannot be read yet counts as not shown; an empty mismatch
            // description means the window is on screen as its spec says.
            auto shown = kwin.workspace();
            return shown && testing::describe_test_window_mismatch(*shown, window->spec()).empty();
        });
    }
};

// kwin() and window() reach the one shared KwinDesktop through desktop().
class KwinDesktopTest : public testing::SharedDesktopTest<KwinDesktop> {
  protected:
    static RealKwin& kwin() { return desktop().kwin; }
    static const TestWindowSpec& window() { return desktop().window->spec(); }
};

// Runs the worker on this thread and expects exactly one outcome in the queue by the time it
// returns.
CaptureOutcome capture_through_worker(CaptureMode mode) {
    auto queue = std::make_shared<CaptureQueue>();
    run_capture_worker(queue, mode, {});
    auto outcomes = queue->take_all();
    EXPECT_EQ(outcomes.size(), 1u);
    // With no outcome, Unsupported is returned so that callers' image checks fail with a readable
    // failure rather than reading an empty list.
    if (outcomes.empty()) return CaptureFailure::Unsupported;
    return std::move(outcomes.front().outcome);
}

TEST_F(KwinDesktopTest, TheSessionTakesTheKwinRoute) {
    EXPECT_TRUE(kwin_screenshot_available());
    EXPECT_EQ(probe_capture_permission(CaptureMode::Screen), CapturePermissionState::Ready);
    EXPECT_EQ(probe_capture_permission(CaptureMode::Window), CapturePermissionState::Ready);
    // With the current session environment and no options, the route chosen for a screen capture
    // must be the one named "kwin".
    auto route = choose_capture_route(SessionEnvironment::current(), CaptureMode::Screen, {});
    ASSERT_TRUE(route);
    EXPECT_EQ((*route)->name(), "kwin");
}

TEST_F(KwinDesktopTest, ScreenAndDisplayAreKwinsWholeWorkspace) {
    // Kept as doubles because the logical rects compare as doubles; at scale 1.0 the pixel size
    // must equal the logical size, hence the casts below.
    const double width = kwin().width(), height = kwin().height();
    for (CaptureMode mode : {CaptureMode::Screen, CaptureMode::Display}) {
        SCOPED_TRACE(capture_mode_name(mode));
        CaptureOutcome outcome = capture_through_worker(mode);
        ASSERT_TRUE(outcome.is_image()) << capture_failure_name(*outcome.failure());
        const CapturedImage& image = outcome.image();
        EXPECT_EQ(image.image.width, static_cast<std::uint32_t>(width));
        EXPECT_EQ(image.image.height, static_cast<std::uint32_t>(height));
        EXPECT_EQ(image.logical_rect, (LogicalRect{0, 0, width, height}));
        EXPECT_EQ(image.monitors, (std::vector<CaptureMonitor>{{{0, 0, width, height}, 1.0}}));
        EXPECT_FALSE(image.crop_rect);
        EXPECT_EQ(testing::describe_test_window_mismatch(image.image, window()), "");
        // KWin centres new windows.
        auto quadrants = testing::find_test_window(image.image);
        ASSERT_TRUE(quadrants);
        // Centring puts the top-left at half the spare space: a 1024x768 workspace with the
        // 320x240 window would give (352, 264).
        EXPECT_EQ((*quadrants)[0].x0, static_cast<std::uint32_t>((width - window().width) / 2));
        EXPECT_EQ((*quadrants)[0].y0, static_cast<std::uint32_t>((height - window().height) / 2));
        // Everything around the window is KWin's empty desktop, opaque.
        const std::uint8_t* corner = image.image.pixel(0, 0);
        // Alpha is checked at pixel (0, 0), which lies outside the centred window.
        EXPECT_EQ(corner[3], 255);
    }
}

TEST_F(KwinDesktopTest, WindowIsTheActiveWindowAlone) {
    // Window mode captures the active window, so the test stops early if KWin reports none.
    ASSERT_TRUE(kwin().active_window_id());
    CaptureOutcome outcome = capture_through_worker(CaptureMode::Window);
    ASSERT_TRUE(outcome.is_image()) << capture_failure_name(*outcome.failure());
    const CapturedImage& image = outcome.image();
    EXPECT_EQ(image.image.width, static_cast<std::uint32_t>(window().width));
    EXPECT_EQ(image.image.height, static_cast<std::uint32_t>(window().height));
    EXPECT_EQ(testing::describe_test_window_mismatch(image.image, window()), "");
    // The window's place on the screen is not part of the outcome.
    EXPECT_EQ(image.logical_rect, (LogicalRect{0, 0, static_cast<double>(window().width),
                                               static_cast<double>(window().height)}));
}

TEST_F(KwinDesktopTest, WithoutTheDesktopEntryKwinRefusesAndNothingLeaks) {
    // The snapshot is taken after revoking, so only descriptors opened by the refused captures
    // themselves can show up as left open.
    kwin().revoke_test_program();
    const testing::DescriptorSnapshot before;
    for (CaptureMode mode : {CaptureMode::Screen, CaptureMode::Window, CaptureMode::Display}) {
        SCOPED_TRACE(capture_mode_name(mode));
        ::testing::internal::CaptureStderr();
        CaptureOutcome outcome = capture_through_worker(mode);
        const std::string printed = ::testing::internal::GetCapturedStderr();
        // What the agent tells the user for it: "error.captureUnsupported",
        // and on standard error why, and what to do.
        EXPECT_EQ(outcome.failure(), CaptureFailure::Unsupported);
        // The failure must carry the same cause text that is printed, with the "Vindara: " prefix
        // and one newline.
        EXPECT_EQ(outcome.failure_cause(), kwin_refusal_cause());
        EXPECT_EQ(printed, "Vindara: " + kwin_refusal_cause() + "\n");
    }
    // Every descriptor the three refused captures opened must be closed again.
    EXPECT_THAT(before.left_open(), ::testing::IsEmpty());
    // Authorising again restores the shared desktop for later cases and shows that a refusal does
    // not stop a later screen capture from succeeding.
    kwin().authorise_test_program();
    EXPECT_TRUE(capture_through_worker(CaptureMode::Screen).is_image());
}

}  // namespace
}  // namespace vindara
