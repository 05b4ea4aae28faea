#include "annotation/editor/frame_resize.h"

#include <gtest/gtest.h>

namespace vindara {
namespace {

TEST(FrameResize, ZoneUnderThePointer) {
    const EditorRect image{100, 100, 200, 100};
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
    for (const Case& c : cases) {
        EXPECT_EQ(find_resize_zone(image, c.x, c.y), c.zone) << c.x << "," << c.y;
        EXPECT_EQ(resize_zone_cursor(find_resize_zone(image, c.x, c.y)), c.cursor);
    }
    EXPECT_EQ(find_resize_zone(std::nullopt, 95, 150), std::nullopt);
}

TEST(FrameResize, DraggedRectangle) {
    const EditorRect bounds{0, 0, 1000, 800};
    const EditorRect start{100, 100, 200, 100};
    struct Case {
        const char* what;
        ResizeZone zone;
        double x, y;
        std::optional<EditorRect> rect;
    } cases[] = {
        {"right edge wider", ResizeZone::Right, 400, 0, EditorRect{100, 100, 300, 100}},
        {"left edge past the right turns over", ResizeZone::Left, 350, 0,
         EditorRect{300, 100, 50, 100}},
        {"clamped to the bounds", ResizeZone::BottomRight, 1200, 900,
         EditorRect{100, 100, 900, 700}},
        {"corner onto its opposite", ResizeZone::TopLeft, 299, 199, std::nullopt},
        {"two by two is enough", ResizeZone::TopLeft, 298, 198, EditorRect{298, 198, 2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(dragged_frame_rect(start, c.zone, c.x, c.y, bounds), c.rect);
    }
}

}  // namespace
}  // namespace vindara
