/*
 * Exercises the annotation session model: how tools map to kinds, how annotations start, content
 * equality, the bounded undo and redo stacks, in-place edits and the pending crop. Changes are
 * recorded the way the canvas records them. A snapshot is pushed with push_undo_snapshot before
 * the annotation list is altered, so undo_session brings back the list as it was before that
 * change. The crop cases use an image whose pixels hold their own coordinates. Reading the first
 * and last pixel of the cropped image with coordinates_of shows where the copy started and ended.
 */
#include "annotation/annotation_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "annotation/annotation_geometry.h"
#include "annotation/annotation_test_images.h"

namespace vindara {
namespace {

using testing::coordinate_image;

// Builds an annotation of the given kind and then replaces all of its points. start_annotation is
// still called, so the result gets a fresh id, an opaque red color and the stroke width. points
// must not be empty, because front() is read first.
Annotation shape(AnnotationKind kind, std::vector<AnnotationPoint> points,
                 double stroke_width = 15) {
    Annotation a =
        start_annotation(kind, points.front(), AnnotationColor{1, 0, 0, 1}, stroke_width);
    a.points = std::move(points);
    return a;
}

// Records a change the way the canvas does: snapshot first, then the change.
void add_with_undo(AnnotationSession& session, Annotation annotation) {
    // The snapshot must be taken before push_back. Taken after it, undo would restore a list that
    // still holds the new annotation.
    push_undo_snapshot(session, make_snapshot(session));
    session.annotations.push_back(std::move(annotation));
}

// Collects ids in list order, so a comparison checks both which annotations remain and the order
// they are in.
std::vector<AnnotationId> ids(const AnnotationSession& session) {
    std::vector<AnnotationId> out;
    for (const auto& a : session.annotations) out.push_back(a.id);
    return out;
}

TEST(AnnotationKind, EachToolButCropCreatesTheKindOfTheSameName) {
    const std::pair<AnnotationTool, std::optional<AnnotationKind>> cases[] = {
        {AnnotationTool::Pen, AnnotationKind::Pen},
        {AnnotationTool::Arrow, AnnotationKind::Arrow},
        {AnnotationTool::Rectangle, AnnotationKind::Rectangle},
        {AnnotationTool::Ellipse, AnnotationKind::Ellipse},
        {AnnotationTool::Text, AnnotationKind::Text},
        {AnnotationTool::Blur, AnnotationKind::Blur},
        {AnnotationTool::Crop, std::nullopt},
        {AnnotationTool::Line, AnnotationKind::Line},
        {AnnotationTool::Highlight, AnnotationKind::Highlight},
        {AnnotationTool::Pixelate, AnnotationKind::Pixelate},
    };
    // Each tool maps to the kind of the same name, and Crop maps to nullopt. The tool name is
    // printed on failure to show which row failed.
    for (const auto& [tool, kind] : cases)
        EXPECT_EQ(annotation_kind_for_tool(tool), kind) << annotation_tool_name(tool);
    // Crop is not a kind, so the numbers after Blur shift down by one.
    EXPECT_EQ(static_cast<int>(AnnotationKind::Line), 6);
    EXPECT_EQ(static_cast<int>(AnnotationKind::Pixelate), 8);
}

// Pen and Text start with the single press point. Arrow starts with the press point twice, so its
// second point can follow the drag. font_size starts at 32 whatever stroke width is passed.
TEST(AnnotationStart, TakesIncreasingIdsAndOnePointOnlyForPenAndText) {
    Annotation pen = start_annotation(AnnotationKind::Pen, {3, 4}, {}, 6);
    Annotation text = start_annotation(AnnotationKind::Text, {3, 4}, {}, 6);
    Annotation arrow = start_annotation(AnnotationKind::Arrow, {3, 4}, {}, 6);
    // Ids grow with each start_annotation call, across kinds.
    EXPECT_GT(text.id, pen.id);
    EXPECT_GT(arrow.id, text.id);
    EXPECT_EQ(pen.points.size(), 1u);
    EXPECT_EQ(text.points.size(), 1u);
    EXPECT_EQ(arrow.points, (std::vector<AnnotationPoint>{{3, 4}, {3, 4}}));
    EXPECT_EQ(arrow.font_size, 32.0);
    EXPECT_EQ(arrow.stroke_width, 6.0);
}

TEST(AnnotationContentEqual, ComparesEveryFieldButTheId) {
    const Annotation base = shape(AnnotationKind::Line, {{1, 2}, {3, 4}});
    Annotation same = base;
    // Only the id differs, so the contents still compare equal.
    same.id = base.id + 100;
    EXPECT_TRUE(annotation_content_equal(base, same));

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each lambda alters one field of a copy, and every one of them must make the copy compare
    // unequal. This includes a NaN in a point, which compares equal to no value.
    std::vector<std::function<void(Annotation&)>> changes = {
        [](Annotation& a) { a.kind = AnnotationKind::Arrow; },
        [](Annotation& a) {
            a.points.push_back({5, 6});
        },
        [](Annotation& a) { a.points[1].y = 4.5; },
        [](Annotation& a) { a.color.alpha = 0.5; },
        [](Annotation& a) { a.stroke_width = 2; },
        [](Annotation& a) { a.text = "x"; },
        [](Annotation& a) { a.font_size = 12; },
        [nan](Annotation& a) { a.points[0].x = nan; },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        Annotation other = base;
        changes[i](other);
        EXPECT_FALSE(annotation_content_equal(base, other)) << "change " << i;
    }
    // A NaN is unequal even to itself.
    Annotation with_nan = base;
    with_nan.points[0].x = nan;
    EXPECT_FALSE(annotation_content_equal(with_nan, with_nan));
}

TEST(AnnotationSessionHistory, KeepsThirtyUndoEntriesAndTheFirstChangeFallsOff) {
    AnnotationSession session(RgbaImage(4, 4));
    // 31 snapshots are pushed but only 30 are kept, so the oldest one, the empty list, is
    // discarded.
    for (int i = 0; i < 31; ++i)
        add_with_undo(session, shape(AnnotationKind::Pen, {{double(i), 0}}));
    EXPECT_EQ(session.undo.size(), 30u);
    // Undoing 40 times runs past the 30 entries; the extra calls change nothing.
    for (int i = 0; i < 40; ++i) undo_session(session);
    // The state before the very first change is gone: one annotation remains.
    EXPECT_EQ(session.annotations.size(), 1u);
    // Each real undo moved one snapshot onto redo, so redo holds all 30.
    EXPECT_EQ(session.redo.size(), 30u);
    EXPECT_TRUE(session.undo.empty());
}

TEST(AnnotationSessionHistory, UndoAndRedoRoundTripAndLeaveTheSelection) {
    AnnotationSession session(coordinate_image(8, 8));
    add_with_undo(session, shape(AnnotationKind::Line, {{0, 0}, {5, 5}}));
    add_with_undo(session, shape(AnnotationKind::Arrow, {{1, 1}, {6, 6}}));
    // The ids after both additions, in order, used to check the redo round trip.
    const auto after = ids(session);
    session.selection = session.annotations.back().id;

    undo_session(session);
    EXPECT_EQ(ids(session), std::vector<AnnotationId>{after.front()});
    EXPECT_EQ(session.selection, after.back());  // neither cleared nor restored
    undo_session(session);
    EXPECT_TRUE(session.annotations.empty());
    undo_session(session);  // empty stack: nothing happens
    EXPECT_TRUE(session.annotations.empty());
    // The undo on an empty stack pushed nothing onto redo, so there is still one entry per real
    // undo.
    EXPECT_EQ(session.redo.size(), 2u);

    redo_session(session);
    redo_session(session);
    EXPECT_EQ(ids(session), after);
    // Redo pushes the current state back onto undo, so after two redos the undo stack holds two
    // entries again.
    EXPECT_EQ(session.undo.size(), 2u);
    EXPECT_TRUE(session.redo.empty());
    redo_session(session);  // empty stack: nothing happens
    EXPECT_EQ(ids(session), after);
}

TEST(AnnotationSessionHistory, ANewChangeAfterUndoEmptiesRedo) {
    AnnotationSession session(RgbaImage(4, 4));
    add_with_undo(session, shape(AnnotationKind::Pen, {{1, 1}}));
    undo_session(session);
    ASSERT_EQ(session.redo.size(), 1u);
    // Recording a change after an undo discards the redo entry, so the undone annotation can no
    // longer come back.
    add_with_undo(session, shape(AnnotationKind::Pen, {{2, 2}}));
    EXPECT_TRUE(session.redo.empty());
}

TEST(AnnotationSessionHistory, RestoringASnapshotDropsTheBlurCache) {
    AnnotationSession session(RgbaImage(4, 4));
    add_with_undo(session, shape(AnnotationKind::Blur, {{0, 0}, {2, 2}}));
    // The cache is set by hand so that its removal can be seen. Undo and redo both restore a
    // snapshot, and both must set it back to null.
    session.blur_cache = std::make_shared<const RgbaImage>(4, 4);
    undo_session(session);
    EXPECT_EQ(session.blur_cache, nullptr);
    session.blur_cache = std::make_shared<const RgbaImage>(4, 4);
    redo_session(session);
    EXPECT_EQ(session.blur_cache, nullptr);
}

TEST(AnnotationSessionEdit, DeleteRemovesTheSelectedOneAndCanBeUndone) {
    AnnotationSession session(RgbaImage(4, 4));
    Annotation a = shape(AnnotationKind::Pen, {{1, 1}});
    Annotation b = shape(AnnotationKind::Pen, {{2, 2}});
    Annotation c = shape(AnnotationKind::Pen, {{3, 3}});
    session.annotations = {a, b, c};

    EXPECT_FALSE(delete_selected_annotation(session));  // nothing selected
    session.selection = 999'999'999;                    // an id no longer in the list
    EXPECT_FALSE(delete_selected_annotation(session));
    // Neither failed delete records a snapshot.
    EXPECT_TRUE(session.undo.empty());

    session.selection = b.id;
    // A successful delete removes only b, keeps a and c in order, clears the selection and records
    // one snapshot. Undo uses that snapshot to put b back in its old place.
    EXPECT_TRUE(delete_selected_annotation(session));
    EXPECT_EQ(ids(session), (std::vector<AnnotationId>{a.id, c.id}));
    EXPECT_EQ(session.selection, std::nullopt);
    EXPECT_EQ(session.undo.size(), 1u);
    undo_session(session);
    EXPECT_EQ(ids(session), (std::vector<AnnotationId>{a.id, b.id, c.id}));
}

TEST(AnnotationSessionEdit, ReplaceSwapsInPlaceOnlyWhenTheContentDiffers) {
    AnnotationSession session(RgbaImage(4, 4));
    Annotation a = shape(AnnotationKind::Line, {{0, 0}, {1, 1}});
    Annotation b = shape(AnnotationKind::Line, {{2, 2}, {3, 3}});
    session.annotations = {a, b};

    auto revision = session.revision;
    replace_annotation(session, a);  // same content: nothing changes
    EXPECT_EQ(session.revision, revision);

    // The moved copy must keep a's id, because replace finds the slot to overwrite by id, as the
    // unknown-id case below shows.
    Annotation moved = translate_annotation(a, 10, 0);
    replace_annotation(session, moved);
    EXPECT_EQ(session.annotations[0].points[0], (AnnotationPoint{10, 0}));
    EXPECT_EQ(session.annotations[1].id, b.id);
    // revision grows only on a real change; the same-content replace above left it unchanged.
    EXPECT_GT(session.revision, revision);
    EXPECT_TRUE(session.undo.empty());  // the caller snapshots

    Annotation stranger = shape(AnnotationKind::Line, {{7, 7}, {8, 8}});
    replace_annotation(session, stranger);  // unknown id: discarded
    EXPECT_EQ(session.annotations.size(), 2u);
}

TEST(AnnotationSessionCrop, CopiesThePixelsFromTheFlooredClampedOrigin) {
    struct Case {
        LogicalRect crop;
        std::uint32_t width, height, origin_x, origin_y;
    };
    // The origin is floored and clamped to 0, and the size is clipped to the 200 x 120 image. For
    // example, {150, 90, 500, 500} starts at (150, 90) and keeps 200 - 150 = 50 by 120 - 90 = 30
    // pixels. {-5, -5, 50, 50} clamps to (0, 0) and keeps 50 - 5 = 45 each way.
    const Case cases[] = {
        {{10.5, 20.25, 100, 50}, 100, 50, 10, 20},  // fractional origin
        {{-5, -5, 50, 50}, 45, 45, 0, 0},           // negative origin
        {{150, 90, 500, 500}, 50, 30, 150, 90},     // reaches past the image
        {{0, 1, 200, 500}, 200, 119, 0, 1},         // height clipped to the image
    };
    for (const auto& c : cases) {
        AnnotationSession session(coordinate_image(200, 120));
        session.pending_crop = c.crop;
        ASSERT_TRUE(apply_pending_crop(session)) << c.crop.x;
        const RgbaImage& image = *session.base_image;
        EXPECT_EQ(image.width, c.width) << c.crop.x;
        EXPECT_EQ(image.height, c.height) << c.crop.x;
        // The first pixel gives the origin and the last pixel gives the far corner, so both the
        // offset and the size of the copy are checked.
        EXPECT_EQ(testing::coordinates_of(image, 0, 0), std::make_pair(c.origin_x, c.origin_y));
        EXPECT_EQ(testing::coordinates_of(image, image.width - 1, image.height - 1),
                  std::make_pair(c.origin_x + c.width - 1, c.origin_y + c.height - 1));
        // A successful crop clears pending_crop and records exactly one undo snapshot.
        EXPECT_EQ(session.pending_crop, std::nullopt);
        EXPECT_EQ(session.undo.size(), 1u);
    }
}

TEST(AnnotationSessionCrop, RefusesTinyWholeAndUnreadableCropsWithoutASnapshot) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each rect is refused for one of these reasons. After clamping it is under 2 px wide or high,
    // or it covers the whole image, or it lies wholly outside, or it has an edge that is not a
    // finite number.
    const LogicalRect crops[] = {
        {10, 10, 1, 50},       // under 2 px wide
        {10, 10, 50, 1},       // under 2 px high
        {199, 10, 50, 50},     // 1 px left after clamping
        {0, 0, 200, 120},      // the whole image
        {-10, -10, 300, 300},  // the whole image once clamped
        {300, 10, 50, 50},     // entirely outside
        {inf, 10, 50, 50},
        {nan, nan, nan, nan},  // NaN edges count as the image's: the whole image
    };
    for (const auto& crop : crops) {
        auto image = std::make_shared<const RgbaImage>(coordinate_image(200, 120));
        AnnotationSession session(image);
        session.pending_crop = crop;
        EXPECT_FALSE(apply_pending_crop(session)) << crop.x << "," << crop.width;
        // The same shared image is still in place; shared_ptr equality compares the pointers.
        EXPECT_EQ(session.base_image, image);
        // A refused crop is still cleared from pending_crop.
        EXPECT_EQ(session.pending_crop, std::nullopt);
        EXPECT_TRUE(session.undo.empty());
    }
    AnnotationSession session(coordinate_image(20, 20));
    EXPECT_FALSE(apply_pending_crop(session));  // no pending crop at all
}

TEST(AnnotationSessionCrop, MovesKeepsAndDropsAnnotationsAndUndoRestoresThem) {
    AnnotationSession session(coordinate_image(400, 300));
    const Annotation inside = shape(AnnotationKind::Rectangle, {{20, 30}, {60, 70}});
    const Annotation straddling = shape(AnnotationKind::Rectangle, {{100, 60}, {200, 200}});
    const Annotation outside = shape(AnnotationKind::Rectangle, {{300, 250}, {350, 290}});
    session.annotations = {inside, straddling, outside};
    session.selection = outside.id;
    session.blur_cache = std::make_shared<const RgbaImage>(400, 300);
    const SharedImage before = session.base_image;

    // The origin floors to (10, 20), so every kept point shifts by (-10, -20). inside's (20, 30)
    // becomes (10, 10), and straddling's (200, 200) becomes (190, 180). outside starts at (300,
    // 250), past the 100 x 50 area that ends at (110, 70), so it is dropped.
    session.pending_crop = LogicalRect{10.5, 20.25, 100, 50};
    ASSERT_TRUE(apply_pending_crop(session));
    ASSERT_EQ(ids(session), (std::vector<AnnotationId>{inside.id, straddling.id}));
    EXPECT_EQ(session.annotations[0].points[0], (AnnotationPoint{10, 10}));
    // Kept whole, reaching past the new image.
    EXPECT_EQ(session.annotations[1].points[1], (AnnotationPoint{190, 180}));
    EXPECT_EQ(session.blur_cache, nullptr);
    EXPECT_EQ(session.selection, outside.id);  // left as it was

    // One undo restores the previous base image pointer and all three annotations at their old
    // coordinates.
    undo_session(session);
    EXPECT_EQ(session.base_image, before);
    ASSERT_EQ(session.annotations.size(), 3u);
    EXPECT_EQ(session.annotations[0].points[0], (AnnotationPoint{20, 30}));
    EXPECT_EQ(session.annotations[2].points[1], (AnnotationPoint{350, 290}));
}

TEST(AnnotationSessionCrop, KeepsStraightStrokesAndDotsThatHaveNoBoundsArea) {
    // Their points span no area, but the ink does; a crop through their
    // middle must not delete them.
    const Annotation kept[] = {
        shape(AnnotationKind::Line, {{20, 50}, {180, 50}}),
        shape(AnnotationKind::Arrow, {{50, 10}, {50, 110}}),
        shape(AnnotationKind::Highlight, {{20, 40}, {180, 40}}, 2),
        shape(AnnotationKind::Pen, {{60, 60}}),
        shape(AnnotationKind::Pen, {{20, 70}, {40, 70}, {90, 70}}, 2),
    };
    for (const Annotation& annotation : kept) {
        AnnotationSession session(coordinate_image(200, 120));
        session.annotations = {annotation};
        // The area spans x 10 to 110 and y 5 to 105, so it crosses each stroke or contains each
        // dot.
        session.pending_crop = LogicalRect{10, 5, 100, 100};
        ASSERT_TRUE(apply_pending_crop(session));
        // Every annotation must survive; the kind number is printed to show which one failed.
        EXPECT_EQ(session.annotations.size(), 1u) << static_cast<int>(annotation.kind);
    }
}

}  // namespace
}  // namespace vindara
