/*
 * Tests the geometry and input rules behind the selection overlay, without drawing anything. The
 * tests cover hit-testing handle zones on a SelectionState, moving dragged edges, and turning
 * press, move, release and key events on a SelectionInput into Finish, Cancel or None decisions.
 * They also check mapping a selection in window coordinates onto the captured frame, the
 * tolerances for matching a capture to a monitor union, choosing a FramePlacement, and formatting
 * labels, numbers and the geometry log line. The input tests call selection_pressed, then
 * selection_moved, then selection_released or selection_key_pressed, and each step reads the state
 * the previous one left.
 */
#include "capture/selection_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vindara {
namespace {

std::string describe(const LogicalRect& r) {
    return "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.width) +
           ", " + std::to_string(r.height) + ")";
}

// Builds an active state with start at the top-left and end at the opposite corner, so
// normalized_selection returns {x, y, w, h} unchanged.
SelectionState selection_of(double x, double y, double w, double h) {
    SelectionState state;
    state.active = true;
    state.start = {x, y};
    state.end = SelectionPoint{x + w, y + h};
    return state;
}

// Two states fail the test: an idle state, which is not active, and an active state whose end was
// reset. A press exactly on (100, 100) of a live selection hits TopLeft.
TEST(SelectionZones, OnlyAnActiveSelectionWithAnEndCanBeResized) {
    SelectionState idle;
    EXPECT_EQ(resizable_zone_at(idle, 0, 0), std::nullopt);
    SelectionState no_end = selection_of(100, 100, 50, 50);
    no_end.end.reset();
    EXPECT_EQ(resizable_zone_at(no_end, 100, 100), std::nullopt);
    EXPECT_EQ(resizable_zone_at(selection_of(100, 100, 50, 50), 100, 100), HandleZone::TopLeft);
}

// Each case starts from the rectangle 100..300 by 100..200. A Left drag to x = 350 puts the left
// edge past the right one, so the rectangle normalises to 300..350, giving {300, 100, 50, 100}.
TEST(SelectionHandleRule, MovesOnlyTheDraggedEdgesAndFlipsPastTheOppositeOne) {
    using Z = HandleZone;
    struct Case {
        const char* label;
        HandleZone zone;
        double x, y;
        LogicalRect expected;
    };
    // Selection (100, 100) to (300, 200).
    const Case cases[] = {
        {"top-left in", Z::TopLeft, 120, 130, {120, 130, 180, 70}},
        {"top keeps the sides", Z::Top, 999, 50, {100, 50, 200, 150}},
        {"top-right", Z::TopRight, 350, 80, {100, 80, 250, 120}},
        {"left ignores y", Z::Left, 40, -500, {40, 100, 260, 100}},
        {"right", Z::Right, 320, 0, {100, 100, 220, 100}},
        {"bottom-left", Z::BottomLeft, 90, 260, {90, 100, 210, 160}},
        {"bottom", Z::Bottom, 0, 240, {100, 100, 200, 140}},
        {"bottom-right", Z::BottomRight, 310, 210, {100, 100, 210, 110}},
        {"left past the right edge flips", Z::Left, 350, 150, {300, 100, 50, 100}},
        {"top past the bottom edge flips", Z::Top, 150, 260, {100, 200, 200, 60}},
        {"bottom-right past the top-left corner", Z::BottomRight, 50, 40, {50, 40, 50, 60}},
        {"onto the opposite edge collapses", Z::Right, 100, 150, {100, 100, 0, 100}},
    };
    // The fresh selection_of for each case keeps the cases independent of one another.
    for (const Case& c : cases) {
        SelectionState state = selection_of(100, 100, 200, 100);
        apply_handle_rule(state, c.zone, c.x, c.y);
        EXPECT_TRUE(state.active) << c.label;
        EXPECT_EQ(normalized_selection(state), c.expected)
            << c.label << ": " << describe(normalized_selection(state));
        // The state is normalised: start at the top-left corner.
        EXPECT_EQ(state.start, (SelectionPoint{c.expected.x, c.expected.y})) << c.label;
    }
}

TEST(SelectionHandleRule, InfiniteResultLeavesTheSelectionAlone) {
    SelectionState state = selection_of(100, 100, 200, 100);
    // Left to −∞ and Bottom to max × 2, which overflows to +∞, both leave the rectangle exactly as
    // it was.
    apply_handle_rule(state, HandleZone::Left, -std::numeric_limits<double>::infinity(), 150);
    EXPECT_EQ(normalized_selection(state), (LogicalRect{100, 100, 200, 100}));
    apply_handle_rule(state, HandleZone::Bottom, 0, std::numeric_limits<double>::max() * 2);
    EXPECT_EQ(normalized_selection(state), (LogicalRect{100, 100, 200, 100}));
}

TEST(SelectionInputRules, EveryReleaseFinishesOrCancels) {
    struct Case {
        const char* label;
        double x0, y0, x1, y1;
        SelectionDecision decision;
    };
    using K = SelectionDecision::Kind;
    // A release cancels when either side is below 2 and finishes at 2 or more, as the one-pixel
    // and two-pixel cases show. An up-left drag finishes with the same normalised rectangle as a
    // down-right one.
    const Case cases[] = {
        {"drag down-right", 100, 100, 300, 250, {K::Finish, {100, 100, 200, 150}}},
        {"drag up-left", 300, 250, 100, 100, {K::Finish, {100, 100, 200, 150}}},
        {"click without movement", 100, 100, 100, 100, {K::Cancel, {}}},
        {"one pixel wide", 100, 100, 101, 300, {K::Cancel, {}}},
        {"two pixels wide", 100, 100, 102, 300, {K::Finish, {100, 100, 2, 200}}},
        {"one pixel high", 100, 100, 300, 101, {K::Cancel, {}}},
    };
    for (const Case& c : cases) {
        SelectionInput input;
        selection_pressed(input, c.x0, c.y0);
        // A move to the midpoint comes between press and release, so the release decides from a
        // gesture that actually moved.
        selection_moved(input, (c.x0 + c.x1) / 2, (c.y0 + c.y1) / 2);
        EXPECT_EQ(selection_released(input, c.x1, c.y1), c.decision) << c.label;
    }
    SelectionInput untouched;
    // A release with no prior press still yields Cancel, never Finish.
    EXPECT_EQ(selection_released(untouched, 50, 50).kind, K::Cancel) << "release without press";
}

TEST(SelectionInputRules, PressNearAnEdgeOfALiveSelectionResizesIt) {
    // A gesture that was cancelled leaves the selection active without a
    // release; the next press near an edge grabs that edge.
    SelectionInput input;
    selection_pressed(input, 100, 100);
    selection_moved(input, 300, 200);

    // (296, 197) lies 4 and 3 away from the corner (300, 200), so the press grabs the corner
    // instead of starting a new selection.
    selection_pressed(input, 296, 197);  // within 7 of the bottom-right corner
    ASSERT_EQ(input.handle_drag, HandleZone::BottomRight);
    EXPECT_EQ(normalized_selection(input.state), (LogicalRect{100, 100, 200, 100}));
    selection_moved(input, 400, 260);
    // Only the bottom-right corner follows the move: (400, 260) makes the rectangle 300 × 160 from
    // the unchanged origin.
    EXPECT_EQ(normalized_selection(input.state), (LogicalRect{100, 100, 300, 160}));
    EXPECT_EQ(selection_released(input, 420, 280),
              (SelectionDecision{SelectionDecision::Kind::Finish, {100, 100, 320, 180}}));
    // The release applies the handle rule once more, to (420, 280), and clears handle_drag
    // afterwards.
    EXPECT_FALSE(input.handle_drag);

    // Releasing a Top drag keeps the other three edges.
    SelectionInput top;
    selection_pressed(top, 100, 100);
    selection_moved(top, 300, 200);
    // (200, 103) is 3 below the top edge and away from the corners, so the press grabs Top. The
    // release then moves only y, to 60, and ignores x = 260.
    selection_pressed(top, 200, 103);
    ASSERT_EQ(top.handle_drag, HandleZone::Top);
    EXPECT_EQ(selection_released(top, 260, 60).selection, (LogicalRect{100, 60, 200, 140}));

    // A press away from every band starts a new selection.
    SelectionInput fresh;
    selection_pressed(fresh, 100, 100);
    selection_moved(fresh, 300, 200);
    // (200, 150) is 50 from the nearest edge, so the press starts a new zero-size selection at the
    // press point.
    selection_pressed(fresh, 200, 150);
    EXPECT_FALSE(fresh.handle_drag);
    EXPECT_EQ(normalized_selection(fresh.state), (LogicalRect{200, 150, 0, 0}));
}

TEST(SelectionInputRules, KeysCancelConfirmOrPassOn) {
    using K = SelectionDecision::Kind;
    // big spans 2 × 2, small is only 1 wide, and none was never pressed. The key decision reads
    // the selection as the moves left it, with no release.
    SelectionInput big;
    selection_pressed(big, 10, 10);
    selection_moved(big, 12, 12);
    SelectionInput small;
    selection_pressed(small, 10, 10);
    selection_moved(small, 11, 30);
    SelectionInput none;

    struct Case {
        const char* label;
        const SelectionInput* input;
        OverlayKey key;
        K kind;
        bool handled;
    };
    // Escape always cancels. Confirm finishes only for at least 2 × 2 and otherwise is handled
    // with kind None. Other keys are left unhandled.
    const Case cases[] = {
        {"escape without selection", &none, OverlayKey::Escape, K::Cancel, true},
        {"escape with selection", &big, OverlayKey::Escape, K::Cancel, true},
        {"confirm 2x2", &big, OverlayKey::Confirm, K::Finish, true},
        {"confirm too narrow is swallowed", &small, OverlayKey::Confirm, K::None, true},
        {"confirm without selection is swallowed", &none, OverlayKey::Confirm, K::None, true},
        {"other keys pass on", &big, OverlayKey::Other, K::None, false},
    };
    for (const Case& c : cases) {
        KeyDecision d = selection_key_pressed(*c.input, c.key);
        EXPECT_EQ(d.decision.kind, c.kind) << c.label;
        EXPECT_EQ(d.handled, c.handled) << c.label;
    }
    EXPECT_EQ(selection_key_pressed(big, OverlayKey::Confirm).decision.selection,
              (LogicalRect{10, 10, 2, 2}));
}

TEST(SelectionMappingTest, MapsWindowSelectionsOntoTheFrame) {
    struct Case {
        const char* label;
        LogicalRect selection, capture;
        std::optional<LogicalRect> monitor_union, window_monitor;
        double display_scale;
        SelectionMapping expected;
    };
    // In the offset case the frame rectangle is the selection moved by the capture origin (50,
    // 60). In the right-monitor case 1920 is added to x, giving 2020. When the capture does not
    // match the union, the factor stays 1 but the monitor offset still applies. In these cases
    // scale equals the frame-to-union factor times display_scale, and a display_scale of 0 is
    // floored to 0.0001.
    const LogicalRect one{0, 0, 1920, 1080};
    const LogicalRect both{0, 0, 3840, 1080};
    const LogicalRect right{1920, 0, 1920, 1080};
    const Case cases[] = {
        {"one monitor equal to the capture",
         {100, 100, 200, 150},
         one,
         one,
         one,
         1.0,
         {{100, 100, 200, 150}, {100, 100, 200, 150}, {0, 0, 1920, 1080}, 1.0}},
        {"offset monitor: frame rect shifted by its origin",
         {10, 20, 30, 40},
         {50, 60, 1920, 1080},
         LogicalRect{50, 60, 1920, 1080},
         LogicalRect{50, 60, 1920, 1080},
         1.25,
         {{60, 80, 30, 40}, {10, 20, 30, 40}, {0, 0, 1920, 1080}, 1.25}},
        {"right monitor of two maps into the right half",
         {100, 100, 200, 150},
         both,
         both,
         right,
         1.0,
         {{2020, 100, 200, 150}, {100, 100, 200, 150}, {0, 0, 1920, 1080}, 1.0}},
        {"capture of one monitor of two: the union does not match, factor 1",
         {100, 100, 200, 150},
         one,
         both,
         right,
         1.0,
         {{2020, 100, 200, 150}, {100, 100, 200, 150}, {0, 0, 1920, 1080}, 1.0}},
        {"frame twice the union's size: factor 2",
         {100, 100, 200, 150},
         {0, 0, 3840, 2160},
         one,
         one,
         1.0,
         {{200, 200, 400, 300}, {100, 100, 200, 150}, {0, 0, 1920, 1080}, 2.0}},
        {"unknown monitors: capture size bounds",
         {-50, 900, 400, 400},
         one,
         std::nullopt,
         std::nullopt,
         1.0,
         {{0, 900, 350, 180}, {0, 900, 350, 180}, {0, 0, 1920, 1080}, 1.0}},
        {"degenerate window monitor is ignored, display scale floored",
         {0, 0, 10, 10},
         one,
         one,
         LogicalRect{0, 0, 0, 0},
         0.0,
         {{0, 0, 10, 10}, {0, 0, 10, 10}, {0, 0, 1920, 1080}, 0.0001}},
        {"ratios differ by more than 1%: factor 1",
         {0, 0, 10, 10},
         {0, 0, 1920, 1200},
         one,
         one,
         1.0,
         {{0, 0, 10, 10}, {0, 0, 10, 10}, {0, 0, 1920, 1080}, 1.0}},
    };
    // window_rect is the window monitor's size at the origin, or the capture size when monitors
    // are unknown. In that case the selection is also clipped to the capture: {−50, 900, 400, 400}
    // becomes {0, 900, 350, 180}.
    for (const Case& c : cases) {
        SelectionMapping m = map_selection_to_frame(c.selection, c.capture, c.monitor_union,
                                                    c.window_monitor, c.display_scale);
        EXPECT_EQ(m.frame_rect, c.expected.frame_rect) << c.label << ": " << describe(m.frame_rect);
        EXPECT_EQ(m.overlay_rect, c.expected.overlay_rect)
            << c.label << ": " << describe(m.overlay_rect);
        EXPECT_EQ(m.window_rect, c.expected.window_rect) << c.label;
        EXPECT_DOUBLE_EQ(m.scale, c.expected.scale) << c.label;
    }
}

// Against a 1000 × 500 union, the origin may be off by 1% of the larger side, that is by 10, but
// not by 10.5. The size may shrink to 99% or be a whole multiple with the same aspect ratio. A
// side of 0.5 makes either rectangle empty, and an empty rectangle never matches.
TEST(SelectionMappingTest, MatchTestTolerances) {
    const LogicalRect u{0, 0, 1000, 500};
    struct Case {
        const char* label;
        LogicalRect capture;
        bool matches;
    };
    const Case cases[] = {
        {"equal", {0, 0, 1000, 500}, true},
        {"origin off by 1% of the larger side", {10, 10, 1000, 500}, true},
        {"origin off by more", {10.5, 0, 1000, 500}, false},
        {"99% of the size", {0, 0, 990, 495}, true},
        {"below 99%", {0, 0, 980, 490}, false},
        {"twice the size", {0, 0, 2000, 1000}, true},
        {"ratios differ", {0, 0, 2000, 1100}, false},
        {"empty capture", {0, 0, 0.5, 500}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(geometry_matches_capture(u, c.capture), c.matches) << c.label;
    EXPECT_FALSE(geometry_matches_capture({0, 0, 0.5, 500}, u)) << "empty union";
}

TEST(SelectionFramePlacement, PaintsOnlyWhenTheMonitorsCoverTheCapture) {
    FramePlacementInput in;
    in.capture = {0, 0, 1920, 1080};
    in.monitor_union = LogicalRect{0, 0, 1920, 1080};
    in.window_monitor = LogicalRect{0, 0, 1920, 1080};
    in.widget_width = 1920;
    in.widget_height = 1080;
    in.surface_width = 1920;
    in.surface_height = 1080;
    // The frame's surface pixels equal the widget's pixels, so scale 1 with sharp sampling.
    EXPECT_EQ(place_frame(in), (FramePlacement{1.0, 0, 0, true})) << "1:1 copy is sharp";

    FramePlacementInput hidpi = in;
    hidpi.surface_width = 3840;
    hidpi.surface_height = 2160;
    // A 3840 surface on a 1920 widget gives scale 2 and smooth sampling, unless
    // widget_scale_factor is 2, which makes each surface pixel a device pixel again.
    EXPECT_EQ(place_frame(hidpi), (FramePlacement{2.0, 0, 0, false})) << "scaled down: smooth";
    hidpi.widget_scale_factor = 2;
    EXPECT_EQ(place_frame(hidpi), (FramePlacement{2.0, 0, 0, true})) << "scale-2 widget: sharp";

    FramePlacementInput two = in;
    two.capture = {0, 0, 3840, 1080};
    two.monitor_union = LogicalRect{0, 0, 3840, 1080};
    two.window_monitor = LogicalRect{1920, 0, 1920, 1080};
    two.surface_width = 3840;
    // With the window on the right monitor, the frame is shifted left by that monitor's x origin,
    // 1920.
    EXPECT_EQ(place_frame(two), (FramePlacement{1.0, -1920, 0, true})) << "right monitor";

    FramePlacementInput unknown = in;
    unknown.window_monitor.reset();
    // place_frame returns no placement when the window monitor is unknown, when the monitor union
    // is wider than the capture, or when the widget has no width.
    EXPECT_EQ(place_frame(unknown), std::nullopt);
    FramePlacementInput mismatch = two;
    mismatch.capture = {0, 0, 1920, 1080};
    EXPECT_EQ(place_frame(mismatch), std::nullopt) << "union wider than the capture";
    FramePlacementInput unsized = in;
    unsized.widget_width = 0;
    EXPECT_EQ(place_frame(unsized), std::nullopt);
}

TEST(SelectionTexts, LabelAndNumberFormats) {
    // The label rounds to the nearest integer, with halves going up, so 199.5 becomes 200 and 2.5
    // becomes 3. It joins width and height with U+00D7.
    EXPECT_EQ(selection_size_label(199.5, 100.4), "200 \u00d7 100");
    EXPECT_EQ(selection_size_label(0.49, 2.5), "0 \u00d7 3");

    struct Case {
        double value;
        const char* text;
    };
    // Numbers print as the shortest decimal that reads back to the same double, never in exponent
    // form: 2.5e-5 prints as 0.000025 and 1e21 in full. NaN prints as "NaN".
    const Case numbers[] = {
        {1920, "1920"},
        {1.25, "1.25"},
        {0.1, "0.1"},
        {1.0 / 3, "0.3333333333333333"},
        {0, "0"},
        {2.5e-5, "0.000025"},
        {1e21, "1000000000000000000000"},
        {std::nan(""), "NaN"},
    };
    for (const Case& c : numbers) EXPECT_EQ(format_overlay_number(c.value), c.text) << c.text;

    // The monitor field prints as Some(Rectangle {...}) or None, and a fractional frame width such
    // as 2560.5 keeps its fraction.
    EXPECT_EQ(
        overlay_geometry_line({0, 0, 1920, 1080}, 1.25, 1920, 1080, PixelBox{0, 0, 1920, 1080}),
        "Vindara: capture overlay frame=1920x1080 scale=1.25 window=1920x1080 "
        "monitor=Some(Rectangle { x: 0, y: 0, width: 1920, height: 1080 })\n");
    EXPECT_EQ(overlay_geometry_line({0, 0, 2560.5, 1440}, 1, 0, 0, std::nullopt),
              "Vindara: capture overlay frame=2560.5x1440 scale=1 window=0x0 monitor=None\n");
}

TEST(SelectionTexts, WindowSizesClampToInt32) {
    // clamp_to_int32 drops the fraction, maps NaN to 0, and clamps values beyond the int range to
    // its limits.
    EXPECT_EQ(clamp_to_int32(1920.7), 1920);
    EXPECT_EQ(clamp_to_int32(std::nan("")), 0);
    EXPECT_EQ(clamp_to_int32(1e12), std::numeric_limits<int>::max());
    EXPECT_EQ(clamp_to_int32(-1e12), std::numeric_limits<int>::min());
}

}  // namespace
}  // namespace vindara
