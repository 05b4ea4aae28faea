/*
 * Tests the small capture value types and the queue that carries capture outcomes between threads.
 * The name writers append to a caller's string, so each loop builds one space-separated line and
 * compares it whole. Permission states are checked against the failures they turn into. A
 * CapturedImage's scale falls back to one, and whole_screen_image builds its logical layout from
 * pixel size and scale. Several worker threads push into one CaptureQueue while the test thread
 * drains it with take_all, and then checks that each worker's outcomes kept their order.
 */
#include "capture/capture_types.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "capture/capture_queue.h"

namespace vindara {
namespace {

TEST(CaptureNames, EveryValueWritesItsName) {
    std::string text;
    for (auto mode :
         {CaptureMode::Region, CaptureMode::Window, CaptureMode::Screen, CaptureMode::Display}) {
        write_capture_mode_name(mode, text);
        text += ' ';
    }
    EXPECT_EQ(text, "Region Window Screen Display ");

    text.clear();
    // The loop casts the integers 0 to 5, so the expected line depends on CaptureFailure's values
    // running from 0 to 5 in this order; adding or reordering a value changes the line.
    for (int i = 0; i <= 5; ++i) {
        write_capture_failure_name(static_cast<CaptureFailure>(i), text);
        text += ' ';
    }
    EXPECT_EQ(text,
              "NoSession PortalDenied WindowPickerUnavailable NoWindowEnumeration "
              "SelectionCancelled Unsupported ");

    text.clear();
    for (int i = 0; i <= 4; ++i) {
        write_permission_state_name(static_cast<CapturePermissionState>(i), text);
        text += ' ';
    }
    EXPECT_EQ(text, "Ready Unsupported Denied NoSession WindowPickerUnavailable ");
}

TEST(CaptureNames, PermissionStatesBecomeTheirFailures) {
    EXPECT_EQ(failure_for_permission(CapturePermissionState::Ready), std::nullopt);
    EXPECT_EQ(failure_for_permission(CapturePermissionState::Unsupported),
              CaptureFailure::Unsupported);
    EXPECT_EQ(failure_for_permission(CapturePermissionState::Denied), CaptureFailure::PortalDenied);
    EXPECT_EQ(failure_for_permission(CapturePermissionState::NoSession), CaptureFailure::NoSession);
    EXPECT_EQ(failure_for_permission(CapturePermissionState::WindowPickerUnavailable),
              CaptureFailure::WindowPickerUnavailable);
}

TEST(CapturedImageScale, FirstMonitorAboveZeroElseOne) {
    CapturedImage image;
    EXPECT_EQ(image.scale(), 1.0);
    // A scale of zero or below does not count, so the result stays 1.0; only the first monitor is
    // read, which is why the later pair gives 2.0 and not 3.0.
    image.monitors = {{{0, 0, 10, 10}, 0.0}};
    EXPECT_EQ(image.scale(), 1.0);
    image.monitors = {{{0, 0, 10, 10}, -2.0}};
    EXPECT_EQ(image.scale(), 1.0);
    image.monitors = {{{0, 0, 10, 10}, 2.0}, {{0, 0, 10, 10}, 3.0}};
    EXPECT_EQ(image.scale(), 2.0);

    // 200x100 pixels at scale 2.0 give a logical rect of 100x50, the pixel size divided by the
    // scale, with one monitor covering it at that scale.
    const CapturedImage whole = whole_screen_image(RgbaImage(200, 100), 2.0);
    EXPECT_EQ(whole.logical_rect, (LogicalRect{0, 0, 100, 50}));
    EXPECT_FALSE(whole.crop_rect);
    EXPECT_EQ(whole.monitors, (std::vector<CaptureMonitor>{{{0, 0, 100, 50}, 2.0}}));
}

TEST(CaptureQueue, HandsOverEveryOutcomeInOrderFromManyThreads) {
    CaptureQueue queue;
    constexpr int kThreads = 4, kEach = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&queue, t] {
            for (int i = 0; i < kEach; ++i) {
                // Each image carries where it came from: width t+1 names the thread, and height
                // i+1 is its place in that thread's sequence, so order can be checked without
                // extra fields.
                CapturedImage image = whole_screen_image(
                    RgbaImage(static_cast<std::uint32_t>(t + 1), static_cast<std::uint32_t>(i + 1)),
                    1.0);
                // Every other one is a region's frame, which says so.
                if (i % 2)
                    queue.push_region_frame(std::move(image));
                else
                    queue.push(std::move(image));
            }
        });
    }
    std::vector<QueuedCapture> taken;
    // take_all may return an empty batch while workers are still pushing, so the loop keeps
    // draining until all 200 outcomes (4 x 50) are in.
    while (taken.size() < kThreads * kEach) {
        for (auto& record : queue.take_all()) taken.push_back(std::move(record));
    }
    for (auto& thread : threads) thread.join();
    // After every worker has joined and everything has been taken, the queue must hold nothing
    // more.
    EXPECT_TRUE(queue.take_all().empty());

    // Each worker's outcomes come out in the order it pushed them.
    std::vector<std::uint32_t> next(kThreads, 1);
    for (const auto& record : taken) {
        ASSERT_TRUE(record.outcome.is_image());
        const auto& image = record.outcome.image().image;
        // Odd i is pushed as a region frame and has height i+1, which is even; so region_frame
        // must be true exactly when the height is even.
        EXPECT_EQ(record.region_frame, image.height % 2 == 0);
        // next[] holds the height expected from each thread, starting at 1; a record out of order
        // within one thread fails here, while interleaving between threads is allowed.
        EXPECT_EQ(image.height, next[image.width - 1]++);
    }
}

}  // namespace
}  // namespace vindara
