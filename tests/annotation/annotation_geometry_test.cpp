/*
 * Checks annotation geometry with table-driven cases: the box around an annotation's points
 * (widened for text), moving and resizing by handle, hit testing for each kind with its reach, the
 * handles each kind offers and where they sit, and clipping to a rectangle. Each annotation is
 * built through make, so all share id 42 and stroke width 4 unless a case sets another. The
 * expected numbers are what the functions must return for exactly those inputs.
 */
#include "annotation/annotation_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vindara {
namespace {

// Builds the annotation field by field instead of through a start helper, so points may be empty
// or hold NaN. The fixed id lets the transform test check that it survives.
Annotation make(AnnotationKind kind, std::vector<AnnotationPoint> points, double stroke_width = 4,
                std::string text = {}) {
    Annotation a;
    a.kind = kind;
    a.id = 42;
    a.stroke_width = stroke_width;
    a.points = std::move(points);
    a.text = std::move(text);
    return a;
}

void expect_rect_near(const LogicalRect& got, const LogicalRect& want) {
    EXPECT_NEAR(got.x, want.x, 1e-9);
    EXPECT_NEAR(got.y, want.y, 1e-9);
    EXPECT_NEAR(got.width, want.width, 1e-9);
    EXPECT_NEAR(got.height, want.height, 1e-9);
}

TEST(AnnotationBounds, BoxOfThePointsWidenedByTheTextBox) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        Annotation annotation;
        LogicalRect bounds;
    };
    // A NaN drops only that coordinate: x comes from 3 and 5, y from 4 and 8. For text, the box
    // top sits 32 above the point (200 becomes 168) and the box is 41.6 high. One character is
    // 23.84 wide and each further one adds 19.84, so "ab" gives 43.68. Empty text is measured as
    // one character, and the four-byte string measures as two, the same as "ab".
    const Case cases[] = {
        {"no points", make(AnnotationKind::Pen, {}), {0, 0, 0, 0}},
        {"one point", make(AnnotationKind::Pen, {{7, 9}}), {7, 9, 0, 0}},
        {"polyline", make(AnnotationKind::Pen, {{5, 9}, {1, 20}, {8, 2}}), {1, 2, 7, 18}},
        {"reversed corners",
         make(AnnotationKind::Rectangle, {{50, 40}, {10, 10}}),
         {10, 10, 40, 30}},
        {"NaN skipped", make(AnnotationKind::Line, {{nan, 4}, {3, nan}, {5, 8}}), {3, 4, 2, 4}},
        {"two characters",
         make(AnnotationKind::Text, {{100, 200}}, 4, "ab"),
         {100, 168, 43.68, 41.6}},
        {"empty text is one character",
         make(AnnotationKind::Text, {{100, 200}}, 4, ""),
         {100, 168, 23.84, 41.6}},
        {"characters, not bytes",
         make(AnnotationKind::Text, {{0, 100}}, 4, "\xC3\xA9\xC3\xA9"),
         {0, 68, 43.68, 41.6}},
    };
    for (const auto& c : cases) {
        // The loop shares one assertion, so the trace names the failing case.
        SCOPED_TRACE(c.name);
        expect_rect_near(annotation_bounds(c.annotation), c.bounds);
    }
}

TEST(AnnotationTransform, TranslateAndResizeKeepEverythingButThePoints) {
    Annotation a = make(AnnotationKind::Rectangle, {{10, 10}, {50, 40}}, 7);
    a.color = AnnotationColor{0.1, 0.2, 0.3, 0.4};
    // Translation shifts every point by the same offset and must leave the id, colour and stroke
    // width as they were.
    Annotation moved = translate_annotation(a, 5, -3);
    EXPECT_EQ(moved.points, (std::vector<AnnotationPoint>{{15, 7}, {55, 37}}));
    EXPECT_EQ(moved.id, a.id);
    EXPECT_EQ(moved.color, a.color);
    EXPECT_EQ(moved.stroke_width, 7);

    struct Case {
        SelectionHandle handle;
        AnnotationPoint to;
        std::vector<AnnotationPoint> points;
    };
    // Each corner handle keeps the opposite corner of the normalized box as the first point and
    // puts the dragged point second, so from {10,10},{50,40} TopRight keeps (10,40). Start and End
    // replace only the first or last point.
    const Case cases[] = {
        // Dragged past the anchor: the box turns over.
        {SelectionHandle::TopLeft, {60, 70}, {{50, 40}, {60, 70}}},
        {SelectionHandle::TopRight, {70, 0}, {{10, 40}, {70, 0}}},
        {SelectionHandle::BottomLeft, {0, 80}, {{50, 10}, {0, 80}}},
        {SelectionHandle::BottomRight, {5, 5}, {{10, 10}, {5, 5}}},
        {SelectionHandle::Start, {1, 2}, {{1, 2}, {50, 40}}},
        {SelectionHandle::End, {1, 2}, {{10, 10}, {1, 2}}},
    };
    for (const auto& c : cases) {
        Annotation resized = resize_annotation_by_handle(a, c.handle, c.to);
        EXPECT_EQ(resized.points, c.points) << static_cast<int>(c.handle);
        EXPECT_EQ(resized.id, a.id);
    }
    // Resizing a line with no points must not make any.
    Annotation empty = make(AnnotationKind::Line, {});
    EXPECT_TRUE(resize_annotation_by_handle(empty, SelectionHandle::End, {1, 1}).points.empty());
}

TEST(AnnotationHitTest, HitsAndMissesPerKind) {
    struct Case {
        const char* name;
        Annotation annotation;
        AnnotationPoint point;
        bool hit;
    };
    // The reach around strokes of width 4 is 6 px. The dot hits at 15.9 but not at 16.1. The
    // polyline hits at (16,5), exactly 6 from its second segment. A line reaches 6 past its end.
    const Annotation dot = make(AnnotationKind::Pen, {{10, 10}}, 4);
    const Annotation rect = make(AnnotationKind::Rectangle, {{0, 0}, {100, 50}}, 4);
    const Annotation small_rect = make(AnnotationKind::Rectangle, {{0, 0}, {10, 10}}, 4);
    const Annotation highlight = make(AnnotationKind::Highlight, {{0, 0}, {100, 0}}, 2);
    const Annotation line = make(AnnotationKind::Line, {{0, 0}, {100, 0}}, 4);
    const Annotation ellipse = make(AnnotationKind::Ellipse, {{0, 0}, {100, 50}}, 4);
    const Annotation flat_ellipse = make(AnnotationKind::Ellipse, {{50, 0}, {50, 100}}, 4);
    const Annotation text = make(AnnotationKind::Text, {{100, 200}}, 4, "ab");
    const Annotation blur = make(AnnotationKind::Blur, {{40, 40}, {10, 10}}, 4);
    // (0,10) is 10 from both polyline segments, so the open corner misses. Rectangle and ellipse
    // outlines hit up to 6 px on either side while their interiors miss, and a highlight of width
    // 2 reaches 12 px. Text and blur count their whole box: text's box runs up to x 143.68 and
    // down from y 168. The blur box counts from its normalized corner at 10.
    const Case cases[] = {
        {"dot inside tolerance", dot, {15.9, 10}, true},
        {"dot outside tolerance", dot, {16.1, 10}, false},
        {"polyline segment",
         make(AnnotationKind::Pen, {{0, 0}, {10, 0}, {10, 10}}, 4),
         {16, 5},
         true},
        {"polyline corner gap",
         make(AnnotationKind::Pen, {{0, 0}, {10, 0}, {10, 10}}, 4),
         {0, 10},
         false},
        {"rectangle band inside", rect, {3, 25}, true},
        {"rectangle band outside", rect, {-5, 25}, true},
        {"rectangle interior", rect, {50, 25}, false},
        {"rectangle far outside", rect, {-7, 25}, false},
        {"small rectangle whole box", small_rect, {5, 5}, true},
        {"highlight at 12 px", highlight, {50, 12}, true},
        {"highlight past 12 px", highlight, {50, 12.1}, false},
        {"line beyond its end", line, {105.9, 0}, true},
        {"line beyond its end, far", line, {106.1, 0}, false},
        {"ellipse outline", ellipse, {0, 25}, true},
        {"ellipse centre", ellipse, {50, 25}, false},
        {"ellipse just inside the band", ellipse, {-6, 25}, true},
        {"ellipse beyond the band", ellipse, {-11, 25}, false},
        {"zero-width ellipse on its line", flat_ellipse, {50, 50}, false},
        {"zero-width ellipse at half axis", flat_ellipse, {50.5, 50}, true},
        {"text box corner", text, {143.6, 209.5}, true},
        {"text right of its box", text, {143.8, 200}, false},
        {"text above its box", text, {110, 167.9}, false},
        {"blur box edge", blur, {10, 40}, true},
        {"blur box outside", blur, {9.9, 20}, false},
        {"line missing a point", make(AnnotationKind::Line, {{0, 0}}, 4), {0, 0}, false},
        {"text without a point", make(AnnotationKind::Text, {}, 4, "a"), {0, 0}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hit_test_annotation(c.annotation, c.point), c.hit) << c.name;
}

TEST(AnnotationHandles, KindsOfferTheirHandlesAtTheBoundsOrEnds) {
    using H = SelectionHandle;
    // Ellipse offers the four corners and Arrow offers Start and End. Pen, Text and Highlight
    // offer none.
    EXPECT_EQ(std::vector<H>(handles_for_kind(AnnotationKind::Ellipse).begin(),
                             handles_for_kind(AnnotationKind::Ellipse).end()),
              (std::vector<H>{H::TopLeft, H::TopRight, H::BottomLeft, H::BottomRight}));
    EXPECT_EQ(std::vector<H>(handles_for_kind(AnnotationKind::Arrow).begin(),
                             handles_for_kind(AnnotationKind::Arrow).end()),
              (std::vector<H>{H::Start, H::End}));
    for (AnnotationKind kind :
         {AnnotationKind::Pen, AnnotationKind::Text, AnnotationKind::Highlight})
        EXPECT_TRUE(handles_for_kind(kind).empty());

    // The points are reversed, so corner positions come from the normalized bounds while Start and
    // End stay the raw first and last points.
    const Annotation a = make(AnnotationKind::Arrow, {{50, 40}, {10, 10}});
    EXPECT_EQ(handle_position(a, H::TopLeft), (AnnotationPoint{10, 10}));
    EXPECT_EQ(handle_position(a, H::TopRight), (AnnotationPoint{50, 10}));
    EXPECT_EQ(handle_position(a, H::BottomLeft), (AnnotationPoint{10, 40}));
    EXPECT_EQ(handle_position(a, H::BottomRight), (AnnotationPoint{50, 40}));
    EXPECT_EQ(handle_position(a, H::Start), (AnnotationPoint{50, 40}));
    EXPECT_EQ(handle_position(a, H::End), (AnnotationPoint{10, 10}));
    // With no points Start has no position, but the corners fall back to the empty bounds at the
    // origin.
    EXPECT_EQ(handle_position(make(AnnotationKind::Line, {}), H::Start), std::nullopt);
    EXPECT_EQ(handle_position(make(AnnotationKind::Line, {}), H::BottomRight),
              (AnnotationPoint{0, 0}));
}

TEST(AnnotationClip, KeepsWhatOverlapsByMoreThanHalfAPixel) {
    const double inf = std::numeric_limits<double>::infinity();
    const Annotation square = make(AnnotationKind::Rectangle, {{10, 10}, {20, 20}});
    struct Case {
        const char* name;
        Annotation annotation;
        LogicalRect rect;
        bool kept;
    };
    // The square spans 10 to 20 on both axes. A rectangle ending at 10.4 overlaps it by 0.4 and
    // drops it; one ending at 10.6 keeps it, and the same holds vertically. A rectangle at
    // infinity, or a shape of zero width, is never kept.
    const Case cases[] = {
        {"overlap 0.4", square, {0, 0, 10.4, 100}, false},
        {"overlap 0.6", square, {0, 0, 10.6, 100}, true},
        {"overlap 0.4 vertically", square, {0, 0, 100, 10.4}, false},
        {"rectangle at infinity", square, {inf, 0, 10, 100}, false},
        {"zero-size rectangle shape",
         make(AnnotationKind::Rectangle, {{10, 10}, {10, 30}}),
         {0, 0, 100, 100},
         false},
        // Strokes are measured by their ink, half the drawn width around the
        // points: width 15 draws 6 px, so 3 px each side.
        {"horizontal line",
         make(AnnotationKind::Line, {{0, 50}, {80, 50}}, 15),
         {0, 0, 100, 100},
         true},
        {"vertical arrow",
         make(AnnotationKind::Arrow, {{50, 0}, {50, 80}}, 15),
         {0, 0, 100, 100},
         true},
        {"dot", make(AnnotationKind::Pen, {{50, 50}}, 15), {0, 0, 100, 100}, true},
        {"highlight",
         make(AnnotationKind::Highlight, {{0, 50}, {80, 50}}, 2),
         {0, 0, 100, 100},
         true},
        {"line whose ink just reaches in",
         make(AnnotationKind::Line, {{0, -2.4}, {80, -2.4}}, 15),
         {0, 0, 100, 100},
         true},
        {"line whose ink stays out",
         make(AnnotationKind::Line, {{0, -2.6}, {80, -2.6}}, 15),
         {0, 0, 100, 100},
         false},
    };
    // A line at y -2.4 with 3 px of ink on each side reaches 0.6 into the rectangle and is kept.
    // At -2.6 it reaches only 0.4 and is dropped.
    for (const auto& c : cases) {
        auto clipped = clip_annotation_to_rect(c.annotation, c.rect);
        EXPECT_EQ(clipped.has_value(), c.kept) << c.name;
        // A kept annotation comes back with its points as they were, not cut to the rectangle.
        if (clipped) {
            EXPECT_EQ(clipped->points, c.annotation.points) << c.name;
        }
    }
}

}  // namespace
}  // namespace vindara
