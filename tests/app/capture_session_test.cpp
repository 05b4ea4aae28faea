#include "app/capture_session.h"

#include <gtest/gtest.h>

namespace vindara {
namespace {

TEST(CaptureGuard, OneCaptureAtATimeAndTheHookDecides) {
    int hook_runs = 0;
    bool allow = false;
    CaptureSession session([&] {
        ++hook_runs;
        return allow;
    });
    EXPECT_FALSE(session.begin(CaptureMode::Screen));  // refused by the hook: stays idle
    EXPECT_EQ(session.mode(), std::nullopt);
    allow = true;
    EXPECT_TRUE(session.begin(CaptureMode::Screen));  // the hook runs again
    EXPECT_EQ(hook_runs, 2);
    EXPECT_EQ(session.mode(), CaptureMode::Screen);
    EXPECT_FALSE(session.begin(CaptureMode::Region));  // busy: refused without asking the hook
    EXPECT_EQ(hook_runs, 2);
    session.end();
    EXPECT_TRUE(session.begin(CaptureMode::Region));
    EXPECT_EQ(session.mode(), CaptureMode::Region);
}

TEST(CaptureGuard, LastCaptureIsSharedAndReplaced) {
    CaptureSession session([] { return true; });
    EXPECT_EQ(session.last_capture(), nullptr);
    auto first = std::make_shared<const LastCapture>(LastCapture{{1, 2, 3}});
    session.store_last_capture(first);
    auto held = session.last_capture();
    session.store_last_capture(std::make_shared<const LastCapture>(LastCapture{{9}}));
    EXPECT_EQ(held->png, (std::vector<std::uint8_t>{1, 2, 3}));  // a holder keeps its copy
    EXPECT_EQ(session.last_capture()->png, (std::vector<std::uint8_t>{9}));
}

}  // namespace
}  // namespace vindara
