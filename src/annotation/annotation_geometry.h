#pragma once
// Pure geometry over one annotation: bounds, moves, crop survival, handle
// drags, hit tests and handle positions. Nothing here changes its input; a
// transformed annotation keeps the input's id, colour, widths, text and kind.

#include <cstdint>
#include <optional>
#include <span>

#include "annotation/annotation_session.h"

namespace vindara {

enum class SelectionHandle : std::uint8_t {
    TopLeft = 0,
    TopRight = 1,
    BottomLeft = 2,
    BottomRight = 3,
    Start = 4,
    End = 5,
};

// The handles an annotation of this kind offers, in the order they are tried.
std::span<const SelectionHandle> handles_for_kind(AnnotationKind kind);

// The width cairo strokes the annotation with (0 for kinds that are not
// stroked: text, blur and pixelate).
double drawn_line_width(const Annotation& annotation);

LogicalRect annotation_bounds(const Annotation& annotation);
Annotation translate_annotation(const Annotation& annotation, double dx, double dy);
// A copy when the annotation overlaps `rect` by more than half a pixel both
// ways, none otherwise.
std::optional<Annotation> clip_annotation_to_rect(const Annotation& annotation,
                                                  const LogicalRect& rect);
Annotation resize_annotation_by_handle(const Annotation& annotation, SelectionHandle handle,
                                       AnnotationPoint point);
bool hit_test_annotation(const Annotation& annotation, AnnotationPoint point);
std::optional<AnnotationPoint> handle_position(const Annotation& annotation,
                                               SelectionHandle handle);

// Distance from p to the nearest point of the segment a-b.
double distance_to_segment(AnnotationPoint p, AnnotationPoint a, AnnotationPoint b);

}  // namespace vindara
