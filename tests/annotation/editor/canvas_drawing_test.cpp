/*
 * Checks that CanvasPicture, which keeps a painted surface of a session, repaints only the area a
 * change touched, and checks the decorations the canvas draws over it. The main test paints a
 * document, applies one change and repaints. It then compares the result byte for byte with a
 * picture painted in one go from the changed annotations. The damage returned by update must be
 * non-empty and smaller than the image. Other tests check that an unchanged document repaints
 * nothing, that the session's blur cache follows the blur annotations, and that decorations stay
 * inside canvas_decoration_area at three scales.
 */
#include "annotation/editor/canvas_drawing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "annotation/annotation_test_images.h"
#include "annotation/editor/canvas_text.h"
#include "annotation/editor/editor_test_support.h"
#include "utilities/cairo_image.h"

namespace vindara {
namespace {

using testing::CanvasFixture;

// Like the session test's helper, except that it uses a fixed color with alpha 0.8 and defaults to
// stroke width 6. The given points replace the start point, so points must not be empty.
Annotation shape(AnnotationKind kind, std::vector<AnnotationPoint> points, double width = 6) {
    Annotation a = start_annotation(kind, points[0], {0.9, 0.2, 0.1, 0.8}, width);
    a.points = std::move(points);
    return a;
}

Annotation text_at(AnnotationPoint at, std::string text) {
    Annotation a = shape(AnnotationKind::Text, {at});
    a.text = std::move(text);
    return a;
}

// A fresh picture of the same document, painted whole.
int differing_pixels(cairo_surface_t* a, cairo_surface_t* b, PixelBox* where) {
    const int width = cairo_image_surface_get_width(a);
    const int height = cairo_image_surface_get_height(a);
    const int stride = cairo_image_surface_get_stride(a);
    int count = 0;
    PixelBox box;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (std::memcmp(cairo_image_surface_get_data(a) + y * stride + x * 4,
                            cairo_image_surface_get_data(b) + y * stride + x * 4, 4) != 0) {
                ++count;
                box = unite(box, PixelBox{x, y, 1, 1});
            }
    *where = box;
    return count;
}

// Flushes both surfaces so that pending drawing reaches their data, then compares the buffers
// whole. A different height or stride counts as a mismatch.
bool same_pixels(cairo_surface_t* a, cairo_surface_t* b) {
    cairo_surface_flush(a);
    cairo_surface_flush(b);
    const int height = cairo_image_surface_get_height(a);
    const int stride = cairo_image_surface_get_stride(a);
    if (height != cairo_image_surface_get_height(b) || stride != cairo_image_surface_get_stride(b))
        return false;
    return std::memcmp(cairo_image_surface_get_data(a), cairo_image_surface_get_data(b),
                       static_cast<std::size_t>(height) * stride) == 0;
}

// Eight overlapping annotations of every kind but Line, on a 320 x 240 coordinate image. The
// pixelate box has a fractional corner, and the text mixes letters that reach below the baseline
// with an emoji.
AnnotationSession document() {
    AnnotationSession session(testing::coordinate_image(320, 240));
    session.annotations = {
        shape(AnnotationKind::Rectangle, {{20, 20}, {120, 90}}),
        shape(AnnotationKind::Blur, {{100, 60}, {180, 140}}),
        shape(AnnotationKind::Arrow, {{30, 200}, {150, 110}}, 9),
        shape(AnnotationKind::Pixelate, {{200.5, 10.25}, {300, 100}}),
        shape(AnnotationKind::Pen, {{10, 10}, {60, 30}, {90, 5}}),
        shape(AnnotationKind::Highlight, {{40, 150}, {250, 160}}, 3),
        text_at({150, 200}, "Wg\U0001F600 y"),
        shape(AnnotationKind::Ellipse, {{180, 150}, {310, 230}}),
    };
    return session;
}

TEST(CanvasPicture, RepaintingOnlyTheChangedAreaGivesTheFullPicture) {
    struct Case {
        const char* what;
        std::function<void(AnnotationSession&)> change;
    } cases[] = {
        {"move a rectangle",
         [](AnnotationSession& s) {
             s.annotations[0] = translate_annotation(s.annotations[0], 37.3, 11.6);
         }},
        {"move the blur box",
         [](AnnotationSession& s) {
             s.annotations[1] = translate_annotation(s.annotations[1], -40.5, 30);
         }},
        {"move the pixelate box",
         [](AnnotationSession& s) {
             s.annotations[3] = translate_annotation(s.annotations[3], -90.2, 100.7);
         }},
        {"move the text",
         [](AnnotationSession& s) {
             s.annotations[6] = translate_annotation(s.annotations[6], -120, -150.5);
         }},
        {"turn the arrow",
         [](AnnotationSession& s) {
             s.annotations[2].points[1] = {300, 10};
         }},
        {"delete the blur box",
         [](AnnotationSession& s) { s.annotations.erase(s.annotations.begin() + 1); }},
        {"add a blur box on top",
         [](AnnotationSession& s) {
             s.annotations.push_back(shape(AnnotationKind::Blur, {{0, 0}, {50, 300}}));
         }},
        {"delete everything", [](AnnotationSession& s) { s.annotations.clear(); }},
    };
    // The indices used in the changes follow document()'s order: 0 rectangle, 1 blur, 2 arrow, 3
    // pixelate, 6 text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AnnotationSession session = document();
        CanvasPicture picture;
        picture.update(session);
        c.change(session);
        // The second update returns only the area it repainted.
        const PixelBox damage = picture.update(session);
        EXPECT_FALSE(damage.empty());
        EXPECT_LT(damage.width * damage.height, 320 * 240);

        // The reference keeps document()'s base image, takes the changed annotation list and
        // paints it in a single update.
        AnnotationSession fresh_session = document();
        fresh_session.annotations = session.annotations;
        CanvasPicture fresh;
        fresh.update(fresh_session);
        PixelBox where;
        EXPECT_TRUE(same_pixels(picture.surface(), fresh.surface()))
            << differing_pixels(picture.surface(), fresh.surface(), &where) << " pixels in "
            << where.x << "," << where.y << " " << where.width << "x" << where.height << "; damage "
            << damage.x << "," << damage.y << " " << damage.width << "x" << damage.height;
    }
}

TEST(CanvasPicture, NothingChangedNothingRepainted) {
    AnnotationSession session = document();
    CanvasPicture picture;
    // The first update of a new picture repaints the whole 320 x 240 image.
    EXPECT_EQ(picture.update(session), (PixelBox{0, 0, 320, 240}));
    session.selection = session.annotations[0].id;
    // Changing only the selection leaves nothing to repaint in the picture.
    EXPECT_TRUE(picture.update(session).empty());
}

TEST(CanvasPicture, BlurCacheFollowsTheBlurAnnotations) {
    AnnotationSession session = document();
    CanvasPicture picture;
    picture.update(session);
    // Painting a document that has a blur box fills session.blur_cache.
    ASSERT_TRUE(session.blur_cache);
    const RgbaImage* cache = session.blur_cache.get();
    session.annotations.erase(session.annotations.begin() + 1);
    picture.update(session);
    // Once no blur annotation is left, update clears the cache.
    EXPECT_FALSE(session.blur_cache);
    // The blur a dragged box shows is made once for the image and reused by
    // the blur annotation it becomes.
    const RgbaImage* dragged = picture.blur_for(session);
    EXPECT_EQ(picture.blur_for(session), dragged);
    session.annotations.push_back(shape(AnnotationKind::Blur, {{0, 0}, {50, 50}}));
    picture.update(session);
    // The cache that update installs is the same image blur_for returned earlier, not a new blur.
    EXPECT_EQ(session.blur_cache.get(), dragged);
    (void)cache;
}

TEST(CanvasDrawing, DragOfTheMovedShapeRedrawsLittle) {
    // A move drag changes the document on every motion; each step repaints
    // only around the old and new place.
    CanvasFixture fixture(1920, 1080);
    CanvasState& state = fixture.state();
    state.tool = AnnotationTool::Rectangle;
    // Draws a rectangle from (100, 100) to (200, 160). A kept shape ends selected, so the next
    // press on its top edge moves it.
    canvas_drag_begin(state, {100, 100}, 1);
    canvas_drag_update(state, {200, 160});
    canvas_drag_end(state);
    CanvasPicture picture;
    picture.update(state.session);
    canvas_drag_begin(state, {150, 100}, 1);  // on the top edge
    canvas_drag_update(state, {160, 100});
    // The step's damage stays under 140 x 90, around the 100 x 60 rectangle and its 10 px shift,
    // instead of covering the 1920 x 1080 image.
    const PixelBox step = picture.update(state.session);
    EXPECT_FALSE(step.empty());
    EXPECT_LT(step.width, 140);
    EXPECT_LT(step.height, 90);
}

TEST(CanvasDrawing, DecorationsStayInsideTheirArea) {
    // Draws the decorations alone onto a transparent surface and checks that
    // nothing lands outside the area the canvas repaints for them.
    CanvasFixture fixture(300, 200);
    CanvasState& state = fixture.state();
    state.session.annotations.push_back(shape(AnnotationKind::Arrow, {{50, 50}, {150, 120}}));
    state.session.selection = state.session.annotations[0].id;
    // A selected arrow and an open text edit, so that decorations exist for both a selection and
    // an edit.
    state.text_edit = TextEdit{"Typed \U0001F600", {20, 180}, 3};
    for (double scale : {0.5, 1.0, 2.0}) {
        CanvasPicture picture;
        picture.update(state.session);
        // A new cairo image surface starts fully transparent, so any nonzero pixel was drawn by
        // the decorations.
        CairoSurfacePtr target(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 300, 200));
        CairoContextPtr cr(cairo_create(target.get()));
        draw_canvas_decorations(state, picture, cr.get(), scale);
        cairo_surface_flush(target.get());
        const PixelBox area = canvas_decoration_area(state, picture, scale);
        const int stride = cairo_image_surface_get_stride(target.get());
        const std::uint8_t* data = cairo_image_surface_get_data(target.get());
        int outside = 0;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 300; ++x) {
                const bool inside = x >= area.x && x < area.x + area.width && y >= area.y &&
                                    y < area.y + area.height;
                std::uint32_t word;
                std::memcpy(&word, data + y * stride + x * 4, 4);
                // A pixel counts as drawn outside when any of its bytes is nonzero and it lies
                // outside the area's half-open box.
                if (!inside && word != 0) ++outside;
            }
        EXPECT_EQ(outside, 0) << "scale " << scale;
    }
}

}  // namespace
}  // namespace vindara
