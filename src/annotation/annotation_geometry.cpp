/*
 * Answers geometric questions about one annotation from its kind, points, stroke width, font size
 * and text: the box it covers, where its handles sit, whether a point hits it, and copies that are
 * moved, resized by a handle, or kept or dropped by a crop. annotation_bounds is the common base:
 * clipping, corner resizing and corner handle positions all measure from it, and text adds its
 * estimated glyph box to it. Stroke widths become ink tolerances for both hit testing and crop
 * survival. No function keeps state between calls.
 */
#include "annotation/annotation_geometry.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vindara {

namespace {
constexpr std::array<SelectionHandle, 4> kCornerHandles = {
    SelectionHandle::TopLeft, SelectionHandle::TopRight, SelectionHandle::BottomLeft,
    SelectionHandle::BottomRight};
constexpr std::array<SelectionHandle, 2> kEndHandles = {SelectionHandle::Start,
                                                        SelectionHandle::End};

// Unicode scalar values of UTF-8 text: every byte that does not continue a
// sequence starts one.
std::size_t character_count(const std::string& text) {
    // Counts every byte whose top two bits are not 10, that is, every lead byte. For example, "é"
    // is the two bytes C3 A9 and counts once.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// The box a text occupies, from the baseline's left end.
LogicalRect text_box(const Annotation& annotation) {
    const AnnotationPoint p = annotation.points.front();
    const double s = annotation.font_size;
    const double n =
        static_cast<double>(std::max<std::size_t>(character_count(annotation.text), 1));
    // Each character is estimated at 0.62 of the font size, plus 4 px. The height is the font size
    // above the baseline plus 0.3 of it below. With 3 characters at size 20, the box starts 20 px
    // above the baseline and is 41.2 wide and 26 tall; empty text is sized as one character.
    return LogicalRect{p.x, p.y - s, n * s * 0.62 + 4, s + 0.3 * s};
}

bool inside_inclusive(AnnotationPoint p, double left, double top, double right, double bottom) {
    return p.x >= left && p.x <= right && p.y >= top && p.y <= bottom;
}

std::size_t points_needed(AnnotationKind kind) {
    return kind == AnnotationKind::Pen || kind == AnnotationKind::Text ? 1 : 2;
}

// Kinds drawn as a stroke along their points, whose ink reaches half the line
// width past the points' own box.
bool stroked_along_points(AnnotationKind kind) {
    switch (kind) {
        case AnnotationKind::Pen:
        case AnnotationKind::Line:
        case AnnotationKind::Arrow:
        case AnnotationKind::Highlight:
            return true;
        default:
            return false;
    }
}
}  // namespace

// Pen, text, highlight and any other unlisted kind get an empty span, so they offer no handles.
std::span<const SelectionHandle> handles_for_kind(AnnotationKind kind) {
    switch (kind) {
        case AnnotationKind::Rectangle:
        case AnnotationKind::Ellipse:
        case AnnotationKind::Blur:
        case AnnotationKind::Pixelate:
            return kCornerHandles;
        case AnnotationKind::Arrow:
        case AnnotationKind::Line:
            return kEndHandles;
        default:
            return {};
    }
}

// Stroke 5 gives a highlight width of max(20, 16) = 20. The other stroked kinds use 0.4 of the
// stroke, at least 1 px: stroke 5 gives 2 and stroke 1 gives 1.
double drawn_line_width(const Annotation& annotation) {
    switch (annotation.kind) {
        case AnnotationKind::Highlight:
            return std::max(4 * annotation.stroke_width, 16.0);
        case AnnotationKind::Pen:
        case AnnotationKind::Arrow:
        case AnnotationKind::Rectangle:
        case AnnotationKind::Ellipse:
        case AnnotationKind::Line:
            return std::max(0.4 * annotation.stroke_width, 1.0);
        default:
            return 0;
    }
}

LogicalRect annotation_bounds(const Annotation& annotation) {
    if (annotation.points.empty()) return {};
    double left = annotation.points.front().x;
    double top = annotation.points.front().y;
    double right = left;
    double bottom = top;
    // fmin and fmax skip a NaN whenever the other value is a number.
    for (const AnnotationPoint& p : annotation.points) {
        left = std::fmin(left, p.x);
        right = std::fmax(right, p.x);
        top = std::fmin(top, p.y);
        bottom = std::fmax(bottom, p.y);
    }
    // Text also covers its estimated glyph box, which reaches above and to the right of its single
    // point.
    if (annotation.kind == AnnotationKind::Text) {
        LogicalRect box = text_box(annotation);
        left = std::fmin(left, box.x);
        top = std::fmin(top, box.y);
        right = std::fmax(right, box.x + box.width);
        bottom = std::fmax(bottom, box.y + box.height);
    }
    return LogicalRect{left, top, right - left, bottom - top};
}

Annotation translate_annotation(const Annotation& annotation, double dx, double dy) {
    Annotation moved = annotation;
    for (AnnotationPoint& p : moved.points) {
        p.x += dx;
        p.y += dy;
    }
    return moved;
}

std::optional<Annotation> clip_annotation_to_rect(const Annotation& annotation,
                                                  const LogicalRect& rect) {
    LogicalRect b = annotation_bounds(annotation);
    // A dot or an exactly horizontal or vertical stroke has bounds without
    // area although its ink has plenty; measure the ink instead.
    if (stroked_along_points(annotation.kind)) {
        double half = drawn_line_width(annotation) / 2;
        // For example, a pen stroke 5 along y = 10 has bounds 0 px tall. Half of its drawn 2 px
        // adds 1 px on each side, so the box is 2 px high and can overlap by more than 0.5.
        b = LogicalRect{b.x - half, b.y - half, b.width + 2 * half, b.height + 2 * half};
    }
    const double left = std::max(b.x, rect.x);
    const double top = std::max(b.y, rect.y);
    const double overlap_w = std::max(std::min(b.x + b.width, rect.x + rect.width) - left, 0.0);
    const double overlap_h = std::max(std::min(b.y + b.height, rect.y + rect.height) - top, 0.0);
    const bool finite = std::isfinite(left) && std::isfinite(top) && std::isfinite(overlap_w) &&
                        std::isfinite(overlap_h);
    // Any NaN or infinite edge drops the annotation. A kept annotation comes back unchanged, not
    // cut to rect.
    if (finite && overlap_w > 0.5 && overlap_h > 0.5) return annotation;
    return std::nullopt;
}

Annotation resize_annotation_by_handle(const Annotation& annotation, SelectionHandle handle,
                                       AnnotationPoint point) {
    Annotation resized = annotation;
    // End handles replace only the first or last point and leave middle points as they are. With
    // no points, the copy returns unchanged.
    if (handle == SelectionHandle::Start || handle == SelectionHandle::End) {
        if (!resized.points.empty())
            (handle == SelectionHandle::Start ? resized.points.front() : resized.points.back()) =
                point;
        return resized;
    }
    // A corner drag keeps the opposite corner of the current bounds fixed and rebuilds the
    // annotation as exactly two points, the anchor and the dragged point. Dragging past the anchor
    // therefore simply flips the box.
    const LogicalRect b = annotation_bounds(annotation);
    AnnotationPoint anchor;
    switch (handle) {
        case SelectionHandle::TopLeft:
            anchor = {b.x + b.width, b.y + b.height};
            break;
        case SelectionHandle::TopRight:
            anchor = {b.x, b.y + b.height};
            break;
        case SelectionHandle::BottomLeft:
            anchor = {b.x + b.width, b.y};
            break;
        default:
            anchor = {b.x, b.y};
            break;
    }
    resized.points = {anchor, point};
    return resized;
}

double distance_to_segment(AnnotationPoint p, AnnotationPoint a, AnnotationPoint b) {
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double length_sq = dx * dx + dy * dy;
    if (length_sq == 0) return std::hypot(p.x - a.x, p.y - a.y);
    // t projects p onto the line a-b as a fraction of its length; clamping to [0,1] picks the
    // nearest end. With a=(0,0) and b=(10,0), p=(5,5) gives t=0.5 and distance 5, while p=(-3,4)
    // gives t=-0.3, clamped to 0, and distance 5.
    double t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / length_sq;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

bool hit_test_annotation(const Annotation& annotation, AnnotationPoint point) {
    const auto& pts = annotation.points;
    // Guards the pts[0] and pts[1] reads below; with too few points nothing hits.
    if (pts.size() < points_needed(annotation.kind)) return false;
    const double w = annotation.stroke_width;
    switch (annotation.kind) {
        case AnnotationKind::Pen: {
            const double t = w * 0.5 + 4;
            if (pts.size() == 1) return std::hypot(point.x - pts[0].x, point.y - pts[0].y) <= t;
            for (std::size_t i = 1; i < pts.size(); ++i)
                if (distance_to_segment(point, pts[i - 1], pts[i]) <= t) return true;
            return false;
        }
        case AnnotationKind::Arrow:
        case AnnotationKind::Line:
            return distance_to_segment(point, pts[0], pts[1]) <= w * 0.5 + 4;
        case AnnotationKind::Highlight:
            return distance_to_segment(point, pts[0], pts[1]) <= std::max(4 * w, 16.0) * 0.5 + 4;
        case AnnotationKind::Rectangle: {
            const double ux = std::min(pts[0].x, pts[1].x);
            const double uy = std::min(pts[0].y, pts[1].y);
            const double sx = std::abs(pts[0].x - pts[1].x);
            const double sy = std::abs(pts[0].y - pts[1].y);
            // Example: corners (0,0) and (100,50) with stroke 4 give h = 6, an outer box of
            // -6..106 by -6..56 and an inner box of 6..94 by 6..44. So (3,25) hits and (50,25)
            // does not. A side of 2h or less empties the inner box, and then the whole padded box
            // hits.
            const double h = w * 0.5 + 4;
            const bool outer = inside_inclusive(point, ux - h, uy - h, ux + sx + h, uy + sy + h);
            const bool inner = inside_inclusive(point, ux + h, uy + h, ux + sx - h, uy + sy - h);
            return outer && !inner;
        }
        case AnnotationKind::Ellipse: {
            const double ax = std::abs(pts[0].x - pts[1].x) * 0.5;
            const double ay = std::abs(pts[0].y - pts[1].y) * 0.5;
            const double cx = std::min(pts[0].x, pts[1].x) + ax;
            const double cy = std::min(pts[0].y, pts[1].y) + ay;
            const double gx = std::max(ax, 0.5);
            const double gy = std::max(ay, 0.5);
            const double r = std::hypot((point.x - cx) / gx, (point.y - cy) / gy);
            // r is 1 on the outline and below 1 inside; |r - 1| times the shorter semi-axis turns
            // the gap into pixels. With semi-axes 50 and 20 and stroke 4, a point 3 px outside
            // along the short axis has r = 1.15, and 0.15 * 20 = 3 <= 5, so it hits.
            return r >= 0.3 && r <= 1.7 && std::abs(r - 1) * std::min(gx, gy) <= w * 0.5 + 3;
        }
        case AnnotationKind::Text: {
            const LogicalRect box = text_box(annotation);
            return inside_inclusive(point, box.x, box.y, box.x + box.width, box.y + box.height);
        }
        case AnnotationKind::Blur:
        case AnnotationKind::Pixelate:
            return inside_inclusive(point, std::min(pts[0].x, pts[1].x),
                                    std::min(pts[0].y, pts[1].y), std::max(pts[0].x, pts[1].x),
                                    std::max(pts[0].y, pts[1].y));
    }
    return false;
}

std::optional<AnnotationPoint> handle_position(const Annotation& annotation,
                                               SelectionHandle handle) {
    if (handle == SelectionHandle::Start || handle == SelectionHandle::End) {
        if (annotation.points.empty()) return std::nullopt;
        return handle == SelectionHandle::Start ? annotation.points.front()
                                                : annotation.points.back();
    }
    // Corners come from the bounds, so a text annotation's corners include its estimated glyph
    // box.
    const LogicalRect b = annotation_bounds(annotation);
    const bool right =
        handle == SelectionHandle::TopRight || handle == SelectionHandle::BottomRight;
    const bool bottom =
        handle == SelectionHandle::BottomLeft || handle == SelectionHandle::BottomRight;
    return AnnotationPoint{right ? b.x + b.width : b.x, bottom ? b.y + b.height : b.y};
}

}  // namespace vindara
