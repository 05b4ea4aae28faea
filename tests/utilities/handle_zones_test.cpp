/*
 * Checks the geometry for resizing a selection: which handle zone a point hits, which cursor name
 * each zone gets, and where the eight handle squares sit. The zone cases fix the band width and
 * tie-breaking, and the square cases fix how short sides are widened and when no handles appear.
 */
#include "utilities/handle_zones.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vindara {
namespace {

TEST(SelectionZones, BandsAlongEachEdgeLineWithLeftAndTopWinning) {
    using Z = HandleZone;
    struct Case {
        const char* label;
        LogicalRect selection;
        double x, y;
        std::optional<HandleZone> zone;
    };
    // Bands reach 7 units either side of an edge line: x 107 and 93 hit the left band, 108 misses,
    // and 293 hits the right one.
    const LogicalRect box{100, 100, 200, 100};  // right edge 300, bottom 200
    // Bands follow whole edge lines, so x 103 at y 1000 is still Left. Where opposite bands
    // overlap, left and top win: on a 10-wide box, x 106 is 6 from the left and 4 from the right,
    // giving Left.
    const Case cases[] = {
        {"top-left corner", box, 100, 100, Z::TopLeft},
        {"top edge middle", box, 200, 95, Z::Top},
        {"top-right, 6 off both", box, 306, 106, Z::TopRight},
        {"left band inside", box, 107, 150, Z::Left},
        {"just beyond the left band", box, 108, 150, std::nullopt},
        {"right band inside", box, 293, 150, Z::Right},
        {"bottom-left", box, 93, 207, Z::BottomLeft},
        {"bottom edge", box, 200, 200, Z::Bottom},
        {"bottom-right", box, 300, 200, Z::BottomRight},
        {"well inside", box, 200, 150, std::nullopt},
        {"far outside", box, 500, 500, std::nullopt},
        {"left band far below the selection", box, 103, 1000, Z::Left},
        {"top band far to the right", box, 900, 98, Z::Top},
        {"narrow: left wins over right", {100, 100, 10, 100}, 106, 150, Z::Left},
        {"low: top wins over bottom", {100, 100, 100, 10}, 150, 106, Z::Top},
        {"tiny: both overlaps give the corner", {100, 100, 10, 10}, 106, 106, Z::TopLeft},
        {"narrower than 1: no zones", {100, 100, 0.5, 100}, 100, 150, std::nullopt},
        {"lower than 1: no zones", {100, 100, 100, 0.5}, 100, 100, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(zone_at(c.selection, c.x, c.y), c.zone) << c.label;
}

// Opposite corners share a diagonal cursor and opposite edges share a straight one; no zone gives
// the crosshair.
TEST(SelectionZones, CursorPerZone) {
    EXPECT_STREQ(cursor_for_zone(std::nullopt), "crosshair");
    EXPECT_STREQ(cursor_for_zone(HandleZone::TopLeft), "nwse-resize");
    EXPECT_STREQ(cursor_for_zone(HandleZone::BottomRight), "nwse-resize");
    EXPECT_STREQ(cursor_for_zone(HandleZone::TopRight), "nesw-resize");
    EXPECT_STREQ(cursor_for_zone(HandleZone::BottomLeft), "nesw-resize");
    EXPECT_STREQ(cursor_for_zone(HandleZone::Top), "ns-resize");
    EXPECT_STREQ(cursor_for_zone(HandleZone::Bottom), "ns-resize");
    EXPECT_STREQ(cursor_for_zone(HandleZone::Left), "ew-resize");
    EXPECT_STREQ(cursor_for_zone(HandleZone::Right), "ew-resize");
}

TEST(SelectionHandlePositions, EightSquaresAroundTheRectangle) {
    struct Case {
        const char* label;
        LogicalRect rect;
        std::vector<LogicalRect> squares;
    };
    // A 9×9 square centred on the given point.
    auto at = [](double cx, double cy) { return LogicalRect{cx - 4.5, cy - 4.5, 9, 9}; };
    // Squares run top row left to right, then middle left and right, then bottom row. A side
    // shorter than 15 is stretched to 15 about its centre: width 4 at x 10 centres on 12, giving
    // handle centres 4.5 and 19.5.
    const Case cases[] = {
        {"plain",
         {0, 0, 100, 50},
         {at(0, 0), at(50, 0), at(100, 0), at(0, 25), at(100, 25), at(0, 50), at(50, 50),
          at(100, 50)}},
        {"narrow is widened about its centre",
         {10, 10, 4, 40},
         {at(4.5, 10), at(12, 10), at(19.5, 10), at(4.5, 30), at(19.5, 30), at(4.5, 50), at(12, 50),
          at(19.5, 50)}},
        {"both sides short",
         {0, 0, 5, 1},
         {at(-5, -7), at(2.5, -7), at(10, -7), at(-5, 0.5), at(10, 0.5), at(-5, 8), at(2.5, 8),
          at(10, 8)}},
        {"below 1 both ways: none", {10, 10, 0.5, 0.5}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(selection_handle_positions(c.rect), c.squares) << c.label;

    // Spells out the first narrow square: centre (4.5, 10) minus 4.5 gives origin (0, 5.5).
    EXPECT_EQ(selection_handle_positions({10, 10, 4, 40}).front(), (LogicalRect{0, 5.5, 9, 9}));
    // Handles vanish only when both sides are under 1; width 0.5 with height 20 still gets all
    // eight, unlike zone_at, which gives none then.
    EXPECT_EQ(selection_handle_positions({10, 10, 0.5, 20}).size(), 8u);
}

}  // namespace
}  // namespace vindara
