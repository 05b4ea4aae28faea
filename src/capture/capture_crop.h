#pragma once
// Cutting a window, a display or a selection out of a full-screen frame.

#include <optional>

#include "capture/capture_types.h"

namespace vindara {

struct CaptureCrop {
    LogicalRect logical_rect;  // the rectangle clamped to the frame
    LogicalRect pixel_rect;    // frame pixels, before clamping to the image
    RgbaImage image;
};

// None when the rectangle is empty or overlaps the frame by less than one
// logical unit either way; the frame itself is not changed.
std::optional<CaptureCrop> crop_capture_outcome(const CapturedImage& frame,
                                                const LogicalRect& rect);

// The frame cut to `rect` (logical units) when that gives a crop, else the
// whole frame unchanged: a failed crop still delivers a capture.
CapturedImage crop_or_whole(CapturedImage frame, const LogicalRect& rect);

}  // namespace vindara
