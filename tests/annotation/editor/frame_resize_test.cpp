/*
 * Tests the frame-resize helpers of the annotation editor against worked rectangles: which edge or
 * corner zone a pointer falls in and its cursor name, the rectangle a drag of that zone produces,
 * the press/move/release gesture that holds a preview in a FrameGesture, how a new frame maps to a
 * pixel crop of the capture, when the capture is drawn with nearest sampling, and the dimmed bands
 * around the frame. The gesture calls run in the order begin, any number of updates, then end, and
 * end leaves the gesture empty.
 */
#include "annotation/editor/frame_resize.h"

#include <gtest/gtest.h>

#include <vector>

namespace vindara {
namespace {

TEST(FrameResize, ZoneUnderThePointer) {
    // The frame spans x 100 to 300 and y 100 to 200, so the cases below probe just outside each
    // edge and corner.
    const LogicalRect image{100, 100, 200, 100};
    struct Case {
        double x, y;
        std::optional<ResizeZone> zone;
        const char* cursor;
    } cases[] = {
        {95, 150, ResizeZone::Left, "ew-resize"},  // 5 left of the edge, halfway down
        {95.5, 95.5, ResizeZone::TopLeft, "nwse-resize"},
        {150, 95.5, ResizeZone::Top, "ns-resize"},
        {304.5, 95.5, ResizeZone::TopRight, "nesw-resize"},
        {304.5, 150, ResizeZone::Right, "ew-resize"},
        {95.5, 204.5, ResizeZone::BottomLeft, "nesw-resize"},
        {150, 211.5, ResizeZone::Bottom, "ns-resize"},
        {311.5, 211.5, ResizeZone::BottomRight, "nwse-resize"},
        {95.5, 400, ResizeZone::Left, "ew-resize"},  // beyond the corner, on the edge's line
        {150, 150, std::nullopt, "default"},
        {87.4, 150, std::nullopt, "default"},
    };
    // A point 11.5 outside the corner still picks BottomRight while 12.6 outside the left edge
    // picks nothing, so the zone reaches between those two distances beyond the frame; inside the
    // frame there is no zone.
    for (const Case& c : cases) {
        EXPECT_EQ(find_resize_zone(image, c.x, c.y), c.zone) << c.x << "," << c.y;
        EXPECT_EQ(resize_zone_cursor(find_resize_zone(image, c.x, c.y)), c.cursor);
    }
    // With no frame shown there is never a zone.
    EXPECT_EQ(find_resize_zone(std::nullopt, 95, 150), std::nullopt);
}

TEST(FrameResize, DraggedRectangle) {
    // The bounds are the limit the dragged edge is clamped to: pulling the bottom right corner to
    // (1200, 900) stops at 1000 x 800, giving 900 x 700 from the fixed (100, 100) corner.
    const LogicalRect bounds{0, 0, 1000, 800};
    const LogicalRect start{100, 100, 200, 100};
    struct Case {
        const char* what;
        ResizeZone zone;
        double x, y;
        std::optional<LogicalRect> rect;
    } cases[] = {
        {"right edge wider", ResizeZone::Right, 400, 0, LogicalRect{100, 100, 300, 100}},
        {"left edge past the right turns over", ResizeZone::Left, 350, 0,
         LogicalRect{300, 100, 50, 100}},
        {"clamped to the bounds", ResizeZone::BottomRight, 1200, 900,
         LogicalRect{100, 100, 900, 700}},
        {"corner onto its opposite", ResizeZone::TopLeft, 299, 199, std::nullopt},
        {"two by two is enough", ResizeZone::TopLeft, 298, 198, LogicalRect{298, 198, 2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Dragging the top left corner to (299, 199) leaves a 1 x 1 rectangle, which is rejected,
        // while (298, 198) leaves 2 x 2, which is kept.
        EXPECT_EQ(dragged_frame_rect(start, c.zone, c.x, c.y, bounds), c.rect);
    }
}

// The deltas in each step are measured from the press, not from the previous move: the right edge
// case goes +50 then +20, ending 220 wide rather than 270.
TEST(FrameResize, DragKeepsTheLastValidPreviewAndReportsOnlyAChange) {
    const LogicalRect bounds{0, 0, 1000, 800};
    const LogicalRect image{100, 100, 200, 100};
    struct Step {
        double dx, dy;
        std::optional<LogicalRect> preview;
    };
    struct Case {
        const char* what;
        double x, y;  // where the press lands
        std::vector<Step> moves;
        double end_dx, end_dy;
        std::optional<LogicalRect> recrop;
    } cases[] = {
        {"right edge out and back in",
         303,
         150,
         {{50, 0, LogicalRect{100, 100, 250, 100}}, {20, 0, LogicalRect{100, 100, 220, 100}}},
         20,
         0,
         LogicalRect{100, 100, 220, 100}},
        {"corner onto its opposite keeps the last preview",
         96,
         96,
         {{150, 50, LogicalRect{250, 150, 50, 50}}, {199.5, 99.5, LogicalRect{250, 150, 50, 50}}},
         199.5,
         99.5,
         LogicalRect{250, 150, 50, 50}},
        {"left edge past the right turns over",
         97,
         150,
         {{260, 0, LogicalRect{300, 100, 60, 100}}},
         260,
         0,
         LogicalRect{300, 100, 60, 100}},
        // The press was 1.5 units beside the edge: the edge keeps that
        // distance from the pointer rather than jumping onto it.
        {"released where it started",
         303,
         150,
         {{40, 0, LogicalRect{100, 100, 240, 100}}},
         0,
         0,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FrameGesture gesture;
        // The press at (303, 150) is 3 right of the right edge and (96, 96) is beside the top left
        // corner, so each lands in a zone and starts a drag with the preview equal to the frame.
        ASSERT_TRUE(frame_drag_begin(gesture, image, c.x, c.y));
        EXPECT_EQ(gesture.preview, image);
        for (const Step& step : c.moves) {
            // In the corner case a delta of (199.5, 99.5) would leave a 0.5 x 0.5 frame, so the
            // update keeps the previous 50 x 50 preview instead of clearing it.
            frame_drag_update(gesture, step.dx, step.dy, bounds);
            EXPECT_EQ(gesture.preview, step.preview);
        }
        // The release returns the rectangle to re-crop to, or nothing when it equals the frame it
        // started from, as in the last case with a zero delta.
        EXPECT_EQ(frame_drag_end(gesture, c.end_dx, c.end_dy, bounds), c.recrop);
        EXPECT_FALSE(gesture.drag.has_value());
        EXPECT_FALSE(gesture.preview.has_value());
    }
}

TEST(FrameResize, APressAwayFromTheFrameStartsNoDrag) {
    FrameGesture gesture;
    const LogicalRect bounds{0, 0, 1000, 800};
    // (200, 150) is inside the frame, away from every zone, so no drag begins.
    EXPECT_FALSE(frame_drag_begin(gesture, LogicalRect{100, 100, 200, 100}, 200, 150));
    EXPECT_FALSE(frame_drag_begin(gesture, std::nullopt, 100, 100));
    // Updates and the release without a drag change nothing and report nothing.
    EXPECT_FALSE(frame_drag_update(gesture, 50, 50, bounds));
    EXPECT_EQ(gesture.preview, std::nullopt);
    EXPECT_EQ(frame_drag_end(gesture, 50, 50, bounds), std::nullopt);
}

// Each cut is the crop origin plus the frame's offset times the scale, e.g. the left and up case
// gives 300 + (-100 - 100) * 2 = -100, clamped to 0, with the far edge at 700 kept.
TEST(FrameResize, NewFrameCutsTheFullCapture) {
    // A 200 x 100 unit frame at (100, 100) shows 400 x 200 pixels at
    // (300, 300) of a 1000 x 700 capture: scale 2.
    const LogicalRect image{100, 100, 200, 100};
    const LogicalRect crop{300, 300, 400, 200};
    struct Case {
        const char* what;
        LogicalRect next;
        double scale;
        std::optional<LogicalRect> cut;
    } cases[] = {
        {"right edge 100 units out at scale 2",
         {100, 100, 300, 100},
         2,
         LogicalRect{300, 300, 600, 200}},
        {"held at the capture's right edge",
         {100, 100, 500, 100},
         2,
         LogicalRect{300, 300, 700, 200}},
        {"left and up, clamped at the origin",
         {-100, -100, 400, 300},
         2,
         LogicalRect{0, 0, 700, 500}},
        {"fractions: origin floored, size rounded",
         {100.3, 100.2, 50.3, 20.2},
         2,
         LogicalRect{300, 300, 101, 40}},
        {"scale 1", {110, 90, 100, 50}, 1, LogicalRect{310, 290, 100, 50}},
        {"under a pixel wide", {100, 100, 0.4, 50}, 2, std::nullopt},
        {"wholly outside the capture", {500, 100, 200, 100}, 2, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // In the fractions case x = 300 + 0.3 * 2 = 300.6 floors to 300 and width 50.3 * 2 = 100.6
        // rounds to 101; a frame starting at 500 units maps to pixel 1100, past the 1000 wide
        // capture, so there is no cut.
        EXPECT_EQ(frame_crop_rect(c.next, image, crop, c.scale, 1000, 700), c.cut);
    }
}

TEST(FrameResize, CaptureIsDrawnPixelForPixelOnlyWhenScalesMatch) {
    struct Case {
        const char* what;
        double widget_w, widget_h;
        int surface_w, surface_h;
        int factor;
        double per_unit;
        bool nearest;
    } cases[] = {
        {"scale 2 display, capture twice the window", 960, 540, 1920, 1080, 2, 2, true},
        {"scale 1 display, capture the window's size", 1920, 1080, 1920, 1080, 1, 1, true},
        {"scale 1 display, capture twice the window", 960, 540, 1920, 1080, 1, 2, false},
        {"scale 2 display, capture the window's size", 1920, 1080, 1920, 1080, 2, 1, false},
        {"the smaller ratio counts", 1000, 500, 2000, 1500, 2, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The pixels per unit is the smaller of the two surface-to-widget ratios: 2000 / 1000 = 2
        // against 1500 / 500 = 3 gives 2; the last argument is only a fallback.
        const double o = frame_pixels_per_unit(c.widget_w, c.widget_h, c.surface_w, c.surface_h, 7);
        EXPECT_EQ(o, c.per_unit);
        // Nearest sampling is chosen only when that ratio equals the display's integer factor.
        EXPECT_EQ(frame_draw_nearest(c.surface_w, c.surface_h, o, c.factor), c.nearest);
    }
    // A widget not laid out yet uses the frame's own scale.
    EXPECT_EQ(frame_pixels_per_unit(0, 540, 1920, 1080, 1.5), 1.5);
}

TEST(FrameResize, DimmedBandsSurroundTheFrame) {
    // The bands are ordered above, below, left and right; the left and right ones only span the
    // frame's height, so no pixel is dimmed twice.
    EXPECT_EQ(frame_dim_bands({100, 50, 200, 100}, 800, 600),
              (std::vector<LogicalRect>{
                  {0, 0, 800, 50}, {0, 150, 800, 450}, {0, 50, 100, 100}, {300, 50, 500, 100}}));
    // A frame touching the top left corner leaves only the bands below and right.
    EXPECT_EQ(frame_dim_bands({0, 0, 200, 100}, 800, 600),
              (std::vector<LogicalRect>{{0, 100, 800, 500}, {200, 0, 600, 100}}));
}

}  // namespace
}  // namespace vindara
