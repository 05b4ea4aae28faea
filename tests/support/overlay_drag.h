#pragma once
// A user's drag over the region selection overlay, from a timer on the
// default main context: the overlay's nested loop holds the main loop while
// it lasts, so a test cannot drive it from its own body.

#include <functional>

#include "support/test_display.h"
#include "utilities/glib_ptr.h"

namespace vindara::testing {

struct DragPoint {
    int x = 0;
    int y = 0;
};

// Once `overlay_shown` holds (and a moment more, for the overlay to take the
// pointer): presses the first button at `from`, moves through the middle to
// `to` and releases there. The drag stops when the handle goes.
[[nodiscard]] SourceHandle drag_when_overlay_shows(TestDisplay& display,
                                                   std::function<bool()> overlay_shown,
                                                   DragPoint from, DragPoint to);

}  // namespace vindara::testing
