#include "app/capture_session.h"

#include <chrono>

#include <gtest/gtest.h>

namespace vindara {
namespace {

TEST(CaptureGuard, OneCaptureAtATime) {
    CaptureSession session;
    EXPECT_TRUE(session.begin(CaptureMode::Screen));
    EXPECT_EQ(session.mode(), CaptureMode::Screen);
    EXPECT_FALSE(session.begin(CaptureMode::Region));  // busy: refused, the running mode kept
    EXPECT_EQ(session.mode(), CaptureMode::Screen);
    session.end();
    EXPECT_EQ(session.mode(), std::nullopt);
    EXPECT_TRUE(session.begin(CaptureMode::Region));
    EXPECT_EQ(session.mode(), CaptureMode::Region);
}

TEST(CaptureGuard, KnowsWhichMomentsACaptureHeldIt) {
    using Clock = std::chrono::steady_clock;
    CaptureSession session;
    const auto before_any = Clock::now();
    EXPECT_FALSE(session.held_at(before_any));  // never held yet

    ASSERT_TRUE(session.begin(CaptureMode::Region));
    const auto during = Clock::now();
    EXPECT_TRUE(session.held_at(during));
    EXPECT_FALSE(session.held_at(before_any));
    session.end();
    const auto after = Clock::now();

    // Asked later, the ended capture still answers for its own time.
    EXPECT_TRUE(session.held_at(during));
    EXPECT_FALSE(session.held_at(before_any));
    EXPECT_FALSE(session.held_at(after + std::chrono::milliseconds(1)));

    ASSERT_TRUE(session.begin(CaptureMode::Screen));
    session.end();
    EXPECT_FALSE(session.held_at(during));  // only the latest capture counts
}

TEST(CaptureGuard, LastCaptureIsSharedAndReplaced) {
    CaptureSession session;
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
