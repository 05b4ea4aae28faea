/*
 * Schedules a pointer drag as a small state machine on a 20 ms timer. Step 0 waits for the
 * overlay; steps 1 to 5 move to the start, press, pass the midpoint, reach the end and release.
 */
#include "support/overlay_drag.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace vindara::testing {

SourceHandle drag_when_overlay_shows(TestDisplay& display, std::function<bool()> overlay_shown,
                                     DragPoint from, DragPoint to) {
    using Clock = std::chrono::steady_clock;
    // The lambda is not mutable, so its captures are const; the step and the due time live behind
    // shared pointers so that each tick can change them.
    auto step = std::make_shared<int>(0);
    auto due = std::make_shared<Clock::time_point>();
    return add_timeout(
        20, [&display, overlay_shown = std::move(overlay_shown), from, to, step, due] {
            const auto now = Clock::now();
            switch (*step) {
                case 0:
                    if (!overlay_shown()) return true;
                    // Set only on the first tick that sees the overlay, so the 300 ms wait is
                    // counted from then.
                    if (*due == Clock::time_point{}) *due = now + std::chrono::milliseconds(300);
                    break;
                case 1:
                    EXPECT_TRUE(display.move_pointer(from.x, from.y));
                    break;
                case 2:
                    EXPECT_TRUE(display.press_button(1));
                    break;
                case 3:
                    // The midpoint uses integer division: from (100, 100) to (301, 200) the
                    // pointer passes through (200, 150).
                    EXPECT_TRUE(display.move_pointer((from.x + to.x) / 2, (from.y + to.y) / 2));
                    break;
                case 4:
                    EXPECT_TRUE(display.move_pointer(to.x, to.y));
                    break;
                case 5:
                    EXPECT_TRUE(display.release_button(1));
                    return false;
            }
            // The machine moves to the next step only after the current due time has passed, and
            // each later step gets 40 ms.
            if (now < *due) return true;
            ++*step;
            *due = now + std::chrono::milliseconds(40);
            return true;
        });
}

}  // namespace vindara::testing
