#include "app/capture_session.h"

#include <chrono>
#include <thread>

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

TEST(CaptureGuard, TheHookDecidesOnTheCallersThreadWithoutTheLock) {
    int hook_runs = 0;
    bool allow = false;
    std::thread::id asked_on;
    CaptureSession* guard = nullptr;
    CaptureSession session([&] {
        ++hook_runs;
        asked_on = std::this_thread::get_id();
        // Would wait for ever were the guard's lock held while the hook runs.
        EXPECT_EQ(guard->mode(), std::nullopt);
        return allow;
    });
    guard = &session;
    EXPECT_FALSE(session.begin(CaptureMode::Screen));  // refused by the hook: stays idle
    EXPECT_EQ(session.mode(), std::nullopt);
    EXPECT_EQ(asked_on, std::this_thread::get_id());
    allow = true;
    EXPECT_TRUE(session.begin(CaptureMode::Screen));  // the hook runs again
    EXPECT_EQ(hook_runs, 2);
    EXPECT_EQ(session.mode(), CaptureMode::Screen);
    EXPECT_FALSE(session.begin(CaptureMode::Region));  // busy: refused without asking the hook
    EXPECT_EQ(hook_runs, 2);
    session.end();
    EXPECT_TRUE(session.begin(CaptureMode::Region));
    EXPECT_EQ(hook_runs, 3);
}

TEST(CaptureGuard, KnowsWhichMomentsACaptureHeldIt) {
    using Clock = std::chrono::steady_clock;
    CaptureSession session;
    const auto before_any = Clock::now();
    EXPECT_FALSE(session.held_at({before_any}));  // never held yet

    ASSERT_TRUE(session.begin(CaptureMode::Region));
    const auto during = Clock::now();
    EXPECT_TRUE(session.held_at({during}));
    EXPECT_FALSE(session.held_at({before_any}));
    session.end();
    const auto after = Clock::now();

    // Asked later, the ended capture still answers for its own time.
    EXPECT_TRUE(session.held_at({during}));
    EXPECT_FALSE(session.held_at({before_any}));
    EXPECT_FALSE(session.held_at({after + std::chrono::milliseconds(1)}));

    ASSERT_TRUE(session.begin(CaptureMode::Screen));
    session.end();
    EXPECT_FALSE(session.held_at({during}));  // only the latest capture counts
}

TEST(CaptureGuard, TheInputThatEndedASelectionStaysWithItsCapture) {
    using Clock = std::chrono::steady_clock;
    CaptureSession session;
    session.record_ending_input(900);  // idle: nothing to end
    ASSERT_TRUE(session.begin(CaptureMode::Region));
    const auto during = Clock::now();
    EXPECT_TRUE(session.held_at({during, 1001}));  // no ending input yet
    session.record_ending_input(1000);
    // Made after the input that ended the selection, while the completion
    // still holds the guard: the user's next request.
    EXPECT_FALSE(session.held_at({during, 1001}));
    EXPECT_TRUE(session.held_at({during, 1000}));
    session.end();
    EXPECT_TRUE(session.held_at({during, 999}));
    EXPECT_FALSE(session.held_at({during, 1001}));
    EXPECT_TRUE(session.held_at({during}));  // without a server time

    // The next capture starts without one.
    ASSERT_TRUE(session.begin(CaptureMode::Screen));
    const auto screen = Clock::now();
    EXPECT_TRUE(session.held_at({screen, 1001}));
    session.end();
    EXPECT_TRUE(session.held_at({screen, 5000}));
}

TEST(CaptureGuard, PressesAreOrderedByTheServerWhereBothSidesHaveItsTime) {
    using namespace std::chrono_literals;
    const auto began = std::chrono::steady_clock::time_point{} + 1000s;
    const auto released = began + 100ms;
    const GuardSpan ended_by_input{began, released, 5000u};
    const GuardSpan running_after_input{began, std::nullopt, 5000u};
    const GuardSpan ended_without_input{began, released};
    const GuardSpan running{began};
    const GuardSpan across_wrap{began, released, 0xfffffff0u};

    struct Case {
        const char* what;
        GuardSpan span;
        PressMoment press;
        bool held;
    };
    const Case cases[] = {
        {"before the capture began", ended_by_input, {began - 1ms, 4000u}, false},
        {"before the ending input", ended_by_input, {began + 50ms, 4990u}, true},
        // The mapped steady moment is late by the mapping's delivery delay;
        // the server's own order still says the press came first.
        {"before the ending input, mapped past the release",
         ended_by_input,
         {released + 12ms, 4999u},
         true},
        {"in the ending input's millisecond", ended_by_input, {released + 1ms, 5000u}, true},
        // Made once the overlay had gone but before the completion let the
        // guard go.
        {"after the ending input, before the release",
         ended_by_input,
         {released - 5ms, 5001u},
         false},
        {"after the ending input, the capture still running",
         running_after_input,
         {began + 200ms, 5003u},
         false},
        {"before the ending input, the capture still running",
         running_after_input,
         {began + 200ms, 4999u},
         true},
        {"after a server time wrapped past the ending input",
         across_wrap,
         {released - 5ms, 0x00000005u},
         false},
        {"before the ending input, across a wrap",
         across_wrap,
         {released + 5ms, 0xffffffe0u},
         true},
        // Without the server's time on both sides, the steady moments decide.
        {"no server time, during", ended_by_input, {began + 50ms}, true},
        {"no server time, at the release", ended_by_input, {released}, true},
        {"no server time, after the release", ended_by_input, {released + 1ms}, false},
        {"no ending input, during", ended_without_input, {began + 50ms, 4000u}, true},
        {"no ending input, after the release", ended_without_input, {released + 1ms, 9000u}, false},
        {"running, no server times", running, {began + 10s}, true},
        {"running, before it began", running, {began - 1ms}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(made_while_held(c.span, c.press), c.held) << c.what;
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
