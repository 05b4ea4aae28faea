/*
 * Drives the canvas press, drag, history and reset entry points on the CanvasState of a
 * CanvasFixture, and checks the thresholds that decide what a gesture does. A gesture is
 * canvas_drag_begin with an image point and the view scale, then canvas_drag_update calls, then
 * canvas_drag_end. Only a gesture that passes its threshold leaves an annotation, a pending crop
 * or an undo entry behind. Other cases check how a widget press maps into image coordinates, that
 * history calls run the shared redraw callback, and which tool the settings select at start.
 */
#include "annotation/editor/canvas_drag.h"

#include <gtest/gtest.h>

#include "annotation/editor/canvas_text.h"
#include "annotation/editor/editor_test_support.h"

namespace vindara {
namespace {

using testing::CanvasFixture;

// Starts a rectangle and then sets its second point, giving corners (x0, y0) and (x1, y1) with
// stroke width 4.
Annotation rectangle_at(double x0, double y0, double x1, double y1) {
    Annotation a = start_annotation(AnnotationKind::Rectangle, {x0, y0}, {}, 4);
    a.points[1] = {x1, y1};
    return a;
}

// Runs one whole gesture with a single motion step. scale is screen pixels per image pixel, as the
// handle-reach arithmetic below shows.
void drag(CanvasState& state, AnnotationPoint from, AnnotationPoint to, double scale = 1) {
    canvas_drag_begin(state, from, scale);
    canvas_drag_update(state, to);
    canvas_drag_end(state);
}

TEST(CanvasDrag, NewShapeIsKeptOnlyWhenItSpansTwoPixels) {
    struct Case {
        AnnotationTool tool;
        AnnotationPoint to;
        bool kept;
    } cases[] = {
        {AnnotationTool::Rectangle, {101.9, 101.9}, false},  // a click with a jiggle
        {AnnotationTool::Rectangle, {102, 100}, true},       // 2 px across is enough
        {AnnotationTool::Rectangle, {100, 130}, true},
        {AnnotationTool::Arrow, {100.5, 101}, false},
        {AnnotationTool::Pen, {100, 100}, true},  // a pen click leaves a dot
    };
    // From (100, 100), the jiggle to (101.9, 101.9) stays under 2 px on both axes, while (102,
    // 100) reaches 2 px on x alone and is kept. The arrow's (100.5, 101) is under 2 px, but a pen
    // press with no motion still counts.
    for (const Case& c : cases) {
        CanvasFixture fixture;
        CanvasState& state = fixture.state();
        state.tool = c.tool;
        drag(state, {100, 100}, c.to);
        SCOPED_TRACE(static_cast<int>(c.tool));
        // A dropped shape leaves neither an annotation nor an undo snapshot.
        EXPECT_EQ(state.session.annotations.size(), c.kept ? 1u : 0u);
        EXPECT_EQ(state.session.undo.size(), c.kept ? 1u : 0u);
        // A kept shape ends in selection mode with the shape selected; a
        // dropped one keeps the tool.
        if (c.kept) {
            EXPECT_FALSE(state.tool.has_value());
            EXPECT_EQ(state.session.selection, state.session.annotations[0].id);
        } else {
            EXPECT_EQ(state.tool, c.tool);
        }
    }
}

TEST(CanvasDrag, PenStoresOnlyPointsAPixelApart) {
    CanvasFixture fixture;
    CanvasState& state = fixture.state();
    state.tool = AnnotationTool::Pen;
    canvas_drag_begin(state, {10, 10}, 1);
    for (AnnotationPoint p : {AnnotationPoint{10.5, 10}, {11, 10}, {11.4, 10.4}, {12.5, 10}})
        canvas_drag_update(state, p);
    canvas_drag_end(state);
    ASSERT_EQ(state.session.annotations.size(), 1u);
    const auto& points = state.session.annotations[0].points;
    // Each point is compared with the last point kept. From (10, 10), 10.5 is half a pixel away
    // and dropped, and 11 is exactly one away and kept. (11.4, 10.4) is less than a pixel from
    // (11, 10) and dropped, and 12.5 is 1.5 away and kept, which gives three points.
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[1], (AnnotationPoint{11, 10}));
    EXPECT_EQ(points[2], (AnnotationPoint{12.5, 10}));
}

TEST(CanvasDrag, MoveAndResizeStartAtThreePixels) {
    struct Case {
        const char* what;
        AnnotationPoint press;
        std::vector<AnnotationPoint> motion;
        std::size_t undo_entries;
        LogicalRect bounds;
    } cases[] = {
        {"move below the threshold", {50, 20}, {{52, 21}, {51.9, 21.9}}, 0, {20, 20, 60, 40}},
        {"move there and back", {50, 20}, {{53, 20}, {50, 20}}, 1, {20, 20, 60, 40}},
        {"move", {50, 20}, {{60, 30}}, 1, {30, 30, 60, 40}},
        // The bottom-right corner dragged from (80, 60).
        {"resize below the threshold", {80, 60}, {{82, 61}}, 0, {20, 20, 60, 40}},
        {"resize", {80, 60}, {{100, 90}}, 1, {20, 20, 80, 70}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CanvasFixture fixture;
        CanvasState& state = fixture.state();
        state.tool.reset();
        Annotation shape = rectangle_at(20, 20, 80, 60);
        state.session.annotations.push_back(shape);
        state.session.selection = shape.id;
        // The rectangle's bounds are {20, 20, 60, 40}. A press at (50, 20) lands on its top edge
        // and moves it. A press at (80, 60) grabs the bottom-right corner and resizes it, so (100,
        // 90) gives 80 by 70.
        canvas_drag_begin(state, c.press, 1);
        ASSERT_TRUE(state.drag);
        for (AnnotationPoint p : c.motion) canvas_drag_update(state, p);
        canvas_drag_end(state);
        // Crossing 3 px records one snapshot, even when the shape ends where it started.
        EXPECT_EQ(state.session.undo.size(), c.undo_entries);
        EXPECT_EQ(annotation_bounds(state.session.annotations[0]), c.bounds);
    }
}

TEST(CanvasDrag, HandleGrabReachesSixScreenPixelsAndOneAndAHalfImagePixels) {
    // At scale 0.5 the reach is 6 / 0.5 + 1.5 = 13.5 image pixels.
    struct Case {
        double dx;
        CanvasDrag::Kind kind;
    } cases[] = {{13, CanvasDrag::Kind::Resizing}, {13.6, CanvasDrag::Kind::Creating}};
    for (const Case& c : cases) {
        CanvasFixture fixture;
        CanvasState& state = fixture.state();
        state.tool = AnnotationTool::Rectangle;
        Annotation shape = rectangle_at(100, 100, 200, 200);
        state.session.annotations.push_back(shape);
        state.session.selection = shape.id;
        // The press is dx to the right of the selected corner (200, 200). At 13, within 13.5, it
        // grabs the handle even though the Rectangle tool is active. At 13.6 it falls outside and
        // starts a new shape.
        canvas_drag_begin(state, {200 + c.dx, 200}, 0.5);
        ASSERT_TRUE(state.drag);
        EXPECT_EQ(state.drag->kind, c.kind) << c.dx;
    }
}

TEST(CanvasDrag, CropIsKeptOnlyAtFourByFourOrMore) {
    struct Case {
        AnnotationPoint to;
        bool kept;
    } cases[] = {{{13, 110}, false}, {{14, 14}, true}, {{13.9, 20}, false}, {{6, 6}, true}};
    // From (10, 10), both (14, 14) and (6, 6) span 4 by 4, whichever way the drag goes. (13, 110)
    // and (13.9, 20) are under 4 wide, however tall they are.
    for (const Case& c : cases) {
        CanvasFixture fixture;
        CanvasState& state = fixture.state();
        state.tool = AnnotationTool::Crop;
        drag(state, {10, 10}, c.to);
        EXPECT_EQ(state.session.pending_crop.has_value(), c.kept) << c.to.x << "," << c.to.y;
        // The crop is not applied at release and not part of the history.
        EXPECT_TRUE(state.session.undo.empty());
        // The fixture's 400 px wide image is still uncropped.
        EXPECT_EQ(state.session.base_image->width, 400u);
        EXPECT_EQ(state.tool, AnnotationTool::Crop);
    }
}

TEST(CanvasDrag, PressMapsThroughTheFittedImageAndIgnoresTheMargin) {
    // A 400 x 300 image in an 800 x 400 widget: scale 4/3, 133.33 px margins
    // left and right.
    CanvasFixture fixture;
    CanvasState& state = fixture.state();
    state.tool = AnnotationTool::Text;
    // An open text edit. The margin press below commits it as an annotation even though the press
    // misses the image.
    state.text_edit = TextEdit{"typed", {5, 50}, 5};
    // x = 100 lies inside the 133.33 px left margin, so the canvas does not take focus.
    CanvasPressResult margin = canvas_press(state, 800, 400, 100, 200);
    EXPECT_FALSE(margin.focus_canvas);
    EXPECT_FALSE(state.text_edit);  // the press still committed the text
    ASSERT_EQ(state.session.annotations.size(), 1u);

    state.tool = AnnotationTool::Text;
    // (400, 200) maps to ((400 - 133.33) / (4/3), 200 / (4/3)) = (200, 150), where the new text
    // edit is anchored.
    CanvasPressResult inside = canvas_press(state, 800, 400, 400, 200);
    EXPECT_TRUE(inside.focus_canvas);
    ASSERT_TRUE(state.text_edit);
    EXPECT_DOUBLE_EQ(state.text_edit->anchor.x, 200);
    EXPECT_DOUBLE_EQ(state.text_edit->anchor.y, 150);
}

TEST(CanvasDrag, UndoRedoAndEveryChangeCallTheRedrawCallback) {
    CanvasFixture fixture;
    CanvasState& state = fixture.state();
    state.tool = AnnotationTool::Rectangle;
    drag(state, {10, 10}, {50, 50});
    const int after_shape = fixture.redraws();
    EXPECT_GE(after_shape, 2);  // the press and the kept shape
    canvas_undo(state);
    EXPECT_TRUE(state.session.annotations.empty());
    EXPECT_EQ(state.session.redo.size(), 1u);
    canvas_redo(state);
    EXPECT_EQ(state.session.annotations.size(), 1u);
    canvas_undo(state);
    canvas_undo(state);  // nothing left: still a redraw
    // Each of the four history calls, an undo, a redo, an undo and an undo on an empty stack, adds
    // exactly one redraw.
    EXPECT_EQ(fixture.redraws(), after_shape + 4);
    // A new change empties the redo stack again.
    state.tool = AnnotationTool::Ellipse;
    drag(state, {10, 10}, {50, 50});
    EXPECT_TRUE(state.session.redo.empty());
}

TEST(CanvasDrag, ResetImageStartsAFreshDocumentAndKeepsTheTool) {
    CanvasFixture fixture;
    CanvasState& state = fixture.state();
    state.tool = AnnotationTool::Rectangle;
    drag(state, {10, 10}, {50, 50});
    state.tool = AnnotationTool::Arrow;
    state.text_edit = TextEdit{"x", {1, 1}, 1};
    const auto revision = state.session.revision;
    // Replacing the image clears the annotations, the history and any text edit, keeps the chosen
    // tool and raises revision.
    canvas_reset_image(state, RgbaImage(20, 10));
    EXPECT_TRUE(state.session.annotations.empty());
    EXPECT_TRUE(state.session.undo.empty());
    EXPECT_FALSE(state.text_edit);
    EXPECT_EQ(state.tool, AnnotationTool::Arrow);
    EXPECT_EQ(state.session.base_image->width, 20u);
    EXPECT_GT(state.session.revision, revision);
}

TEST(CanvasDrag, InitialToolComesFromTheSettings) {
    struct Case {
        const char* stored;
        AnnotationTool tool;
    } cases[] = {{nullptr, AnnotationTool::Pen},
                 {"ellipse", AnnotationTool::Ellipse},
                 {"crop", AnnotationTool::Pen},
                 {"Ellipse", AnnotationTool::Pen}};
    for (const Case& c : cases) {
        CanvasFixture fixture;
        // Only the exact lowercase name of an allowed tool is used. Nothing stored, "crop" and a
        // capitalised "Ellipse" all fall back to Pen.
        if (c.stored) settings_put_string(fixture.settings(), "annotationTool", c.stored);
        EXPECT_EQ(initial_canvas_tool(fixture.settings()), c.tool) << (c.stored ? c.stored : "-");
    }
}

TEST(CanvasDrag, RedrawCallbackMayReplaceItselfWhileRunning) {
    // The window removes the callback while one is running when it is torn
    // down from inside a redraw.
    CanvasFixture fixture;
    CanvasState& state = fixture.state();
    int calls = 0;
    // The callback drops state.redraw while it runs. The first undo calls it once and the second
    // finds no callback, so calls ends at 1.
    state.redraw = std::make_shared<const std::function<void()>>([&] {
        ++calls;
        state.redraw.reset();
    });
    canvas_undo(state);
    canvas_undo(state);
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace vindara
