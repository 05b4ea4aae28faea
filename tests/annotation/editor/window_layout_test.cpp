/*
 * Tests the editor window layout: where the captured image sits on its monitor or inline, which
 * monitor holds a capture, where the tool and action bars go around the image and how they are
 * pushed apart when they overlap, plus the diagnostic geometry line and the conversion of sizes to
 * GTK integers. Each test feeds worked rectangles through one function and compares the result,
 * printing rectangles readably on failure.
 */
#include "annotation/editor/window_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <vector>

namespace vindara {

// Lets GoogleTest print a LogicalRect as "WxH at (x, y)" in failure messages; it must sit in the
// type's namespace for GoogleTest to find it.
void PrintTo(const LogicalRect& r, std::ostream* out) {
    *out << r.width << "x" << r.height << " at (" << r.x << ", " << r.y << ")";
}

namespace {

// Builds the same text for the streamed messages after EXPECT_NEAR, which does not print the whole
// rectangle itself.
std::string text(const LogicalRect& r) {
    std::ostringstream out;
    PrintTo(r, &out);
    return out.str();
}

TEST(EditorLayout, ImageRectangleOnItsMonitor) {
    const LogicalRect hd{0, 0, 1920, 1080};
    struct Case {
        const char* what;
        LogicalRect monitor;
        std::optional<LogicalRect> placement;
        LogicalRect image;
    } cases[] = {
        {"no placement", hd, std::nullopt, {480, 180, 960, 720}},
        {"no placement, small monitor", {0, 0, 800, 600}, std::nullopt, {0, 0, 800, 600}},
        {"a placement below one pixel", hd, LogicalRect{5, 5, 0.5, 300}, {480, 180, 960, 720}},
        {"a window on the second monitor",
         {1920, 0, 1280, 1024},
         LogicalRect{2000, 100, 400, 300},
         {80, 100, 400, 300}},
        {"the whole screen", hd, hd, hd},
        {"monitor-local already",
         {1920, 0, 1920, 1080},
         LogicalRect{100, 100, 200, 200},
         {100, 100, 200, 200}},
        {"overhang by a few pixels fills the monitor", hd, LogicalRect{0.5, 0.5, 1925, 1085}, hd},
        {"overhang with unequal ratios is fitted",
         hd,
         LogicalRect{0, 0, 1920, 1112.4},
         {(1920 - 1920 * (1080 / 1112.4)) / 2, 0, 1920 * (1080 / 1112.4), 1080}},
        {"larger than the monitor is fitted and centred",
         hd,
         LogicalRect{100, 100, 3000, 1000},
         {0, 220, 1920, 640}},
        {"a small capture is never enlarged", hd, LogicalRect{10, 20, 30, 40}, {10, 20, 30, 40}},
    };
    // Fitted sizes such as 1920 * (1080 / 1112.4) are not exact, so each field is compared within
    // 1e-9 rather than with equality.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A placement on the second monitor is made local by subtracting its origin, 2000 - 1920 =
        // 80; a 3000 x 1000 capture is scaled by 1920 / 3000 = 0.64 to 640 high and centred at
        // (1080 - 640) / 2 = 220.
        LogicalRect got = choose_image_rect(c.monitor, c.placement);
        EXPECT_NEAR(got.x, c.image.x, 1e-9) << text(got);
        EXPECT_NEAR(got.y, c.image.y, 1e-9) << text(got);
        EXPECT_NEAR(got.width, c.image.width, 1e-9) << text(got);
        EXPECT_NEAR(got.height, c.image.height, 1e-9) << text(got);
    }
}

TEST(EditorLayout, InlineImageRectangle) {
    // A usable placement is used as given; without one the image takes the same centred 960 x 720
    // as on a full HD monitor.
    EXPECT_EQ(inline_image_rect({0, 0, 1920, 1080}, LogicalRect{100, 50, 300, 200}),
              (LogicalRect{100, 50, 300, 200}));
    EXPECT_EQ(inline_image_rect({0, 0, 1920, 1080}, std::nullopt),
              (LogicalRect{480, 180, 960, 720}));
    // A zero-wide placement falls back to the whole bounds here, unlike the centred fallback on a
    // monitor.
    EXPECT_EQ(inline_image_rect({10, 20, 800, 600}, LogicalRect{1, 1, 0, 5}),
              (LogicalRect{10, 20, 800, 600}));
}

TEST(EditorLayout, MonitorThatHoldsTheCapture) {
    const std::vector<LogicalRect> two{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    struct Case {
        std::optional<LogicalRect> placement;
        std::optional<std::size_t> index;
    } cases[] = {
        {LogicalRect{2000, 10, 100, 100}, 1},
        {LogicalRect{1900, 10, 100, 100}, 0},  // across both: the first
        {LogicalRect{0, 0, 1920, 1080}, 0},
        {LogicalRect{1920, 0, 1280, 1024}, 1},
        {LogicalRect{2000, 10, 0, 100}, 0},
        {std::nullopt, 0},
    };
    // A capture straddling both monitors goes to the first; an empty or absent placement yields
    // index 0, and only an empty monitor list yields nothing.
    for (const Case& c : cases) EXPECT_EQ(find_capture_monitor_index(two, c.placement), c.index);
    EXPECT_EQ(find_capture_monitor_index({}, LogicalRect{0, 0, 1, 1}), std::nullopt);
}

// The worked numbers use an 8 unit gap from the image and a 4 unit margin from the bounds: in the
// centred case the tool bar sits at 1440 + 8 = 1448 with its bottom at the image's 900, and the
// action bar's right edge meets the image's at 1440 - 380 = 1060.
TEST(EditorLayout, BarsAroundTheImage) {
    const LogicalRect hd{0, 0, 1920, 1080};
    const EditorSize tool{42, 300};
    const EditorSize action{380, 42};
    struct Case {
        const char* what;
        LogicalRect image;
        LogicalRect tool_bar;
        LogicalRect action_bar;
    } cases[] = {
        {"centred: tool bar right, action bar below",
         {480, 180, 960, 720},
         {1448, 600, 42, 300},
         {1060, 908, 380, 42}},
        {"no room below: action bar above, top edges aligned",
         {480, 300, 960, 770},
         {1448, 300, 42, 300},
         {1060, 250, 380, 42}},
        {"touching the right edge: tool bar left, action bar below",
         {1000, 200, 920, 600},
         {950, 500, 42, 300},
         {1000, 808, 380, 42}},
        {"no room at either side: tool bar clamped over the image",
         {0, 200, 1920, 600},
         {1874, 500, 42, 300},
         {1536, 808, 380, 42}},
        {"no room anywhere: the action bar moves beside the tool bar",
         {0, 20, 1920, 1040},
         {1874, 760, 42, 300},
         {1486, 1018, 380, 42}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // When there is no room above or below, the action bar goes beside the tool bar at 1874 -
        // 8 - 380 = 1486, bottom aligned with the image at 1060.
        BarPlacement bars = place_editor_bars(hd, c.image, tool, action);
        EXPECT_EQ(bars.tool_bar, c.tool_bar) << text(bars.tool_bar);
        EXPECT_EQ(bars.action_bar, c.action_bar) << text(bars.action_bar);
    }
}

TEST(EditorLayout, BarsLargerThanTheBoundsSitAtTheMargin) {
    BarPlacement bars = place_editor_bars({0, 0, 100, 80}, {10, 10, 80, 60}, {42, 300}, {380, 42});
    // The tool bar is taller and the action bar wider than the bounds.
    EXPECT_EQ(bars.tool_bar.y, 4);
    EXPECT_EQ(bars.action_bar.x, 4);
    // 54 is 100 - 4 - 42, the tool bar's right edge held at the margin.
    EXPECT_EQ(bars.tool_bar.x, 54);  // it still fits across, so it is only clamped
}

TEST(EditorLayout, OverlapOfTheTwoBars) {
    struct Case {
        const char* what;
        LogicalRect bounds, action, tool;
        LogicalRect action_after, tool_after;
    } cases[] = {
        {"apart",
         {0, 0, 500, 400},
         {10, 10, 100, 40},
         {200, 10, 40, 200},
         {10, 10, 100, 40},
         {200, 10, 40, 200}},
        {"action bar beside the tool bar",
         {0, 0, 500, 400},
         {116, 354, 380, 42},
         {454, 96, 42, 300},
         {66, 354, 380, 42},
         {454, 96, 42, 300}},
        {"no room beside: tool bar above the action bar",
         {0, 0, 420, 400},
         {36, 354, 380, 42},
         {374, 60, 42, 300},
         {36, 354, 380, 42},
         {374, 46, 42, 300}},
        {"no room at all: both stay",
         {0, 0, 100, 100},
         {4, 4, 92, 60},
         {4, 4, 92, 92},
         {4, 4, 92, 60},
         {4, 4, 92, 92}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An overlapping action bar first moves left of the tool bar, 454 - 8 - 380 = 66; when
        // that would pass the margin, as 374 - 8 - 380 does, the tool bar moves up to 354 - 8 -
        // 300 = 46 instead.
        auto [action, tool] = resolve_floating_overlap(c.action, c.tool, c.bounds);
        EXPECT_EQ(action, c.action_after) << text(action);
        EXPECT_EQ(tool, c.tool_after) << text(tool);
    }
}

TEST(EditorLayout, GeometryLine) {
    // Numbers are written in their shortest form, so whole values carry no decimal point.
    EXPECT_EQ(editor_geometry_line({0, 0, 1920, 1080}, {480, 269.75, 960, 540.5}, 1920, 1080),
              "Vindara: editor bounds=1920x1080 at (0, 0) image=960x540.5 at (480, 269.75) "
              "window=1920x1080");
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {12.5, "12.5"}, {-0.0, "0"}, {0.1, "0.1"}, {1.0 / 3, "0.3333333333333333"}, {-7, "-7"}};
    // Negative zero prints as 0 and a third prints with all its round-trip digits.
    for (const Case& c : cases) EXPECT_EQ(format_geometry_number(c.value), c.text);
}

TEST(EditorLayout, SizesForGtk) {
    // Halves round away from zero, NaN becomes 0 and values past the int range clamp to its
    // maximum.
    EXPECT_EQ(gtk_size(2.5), 3);
    EXPECT_EQ(gtk_size(-2.5), -3);
    EXPECT_EQ(gtk_size(std::nan("")), 0);
    EXPECT_EQ(gtk_size(1e12), std::numeric_limits<int>::max());
}

}  // namespace
}  // namespace vindara
