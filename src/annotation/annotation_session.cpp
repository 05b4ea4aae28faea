/*
 * Holds an editing session's state and history: the shared base image, the annotation list, the
 * selection, a pending crop, a blur cache and a revision counter. Deleting and cropping record a
 * snapshot of the annotations and base image on the undo stack, which clears redo and bumps the
 * revision. Undo and redo swap the current state with the top of one stack and push it onto the
 * other. Restoring or cropping drops the blur cache because the base image may no longer match it.
 */
#include "annotation/annotation_session.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "annotation/annotation_geometry.h"

namespace vindara {

namespace {
// Starts at 1, and fetch_add returns the value before the increment, so the first id is 1. Being
// atomic, ids stay distinct across threads.
std::atomic<AnnotationId> g_next_annotation_id{1};

bool same_double(double a, double b) {
    // The comparison is exact: 0.0 and -0.0 match, but a NaN never matches. An annotation holding
    // a NaN therefore never equals even its own copy.
    return a == b;
}

bool same_color(const AnnotationColor& a, const AnnotationColor& b) {
    return same_double(a.red, b.red) && same_double(a.green, b.green) &&
           same_double(a.blue, b.blue) && same_double(a.alpha, b.alpha);
}

void exchange_history(AnnotationSession& session, std::deque<SessionSnapshot>& from,
                      std::deque<SessionSnapshot>& to) {
    if (from.empty()) return;
    // The target is popped before the current state is captured. restore_snapshot then bumps the
    // revision and drops the blur cache.
    SessionSnapshot popped = std::move(from.back());
    from.pop_back();
    SessionSnapshot current = make_snapshot(session);
    restore_snapshot(session, popped);
    to.push_back(std::move(current));
}
}  // namespace

std::optional<AnnotationKind> annotation_kind_for_tool(AnnotationTool tool) {
    switch (tool) {
        case AnnotationTool::Pen:
            return AnnotationKind::Pen;
        case AnnotationTool::Arrow:
            return AnnotationKind::Arrow;
        case AnnotationTool::Rectangle:
            return AnnotationKind::Rectangle;
        case AnnotationTool::Ellipse:
            return AnnotationKind::Ellipse;
        case AnnotationTool::Text:
            return AnnotationKind::Text;
        case AnnotationTool::Blur:
            return AnnotationKind::Blur;
        case AnnotationTool::Crop:
            // Crop edits the pending crop rather than making an annotation, so it has no kind.
            return std::nullopt;
        case AnnotationTool::Line:
            return AnnotationKind::Line;
        case AnnotationTool::Highlight:
            return AnnotationKind::Highlight;
        case AnnotationTool::Pixelate:
            return AnnotationKind::Pixelate;
    }
    return std::nullopt;
}

AnnotationId next_annotation_id() {
    return g_next_annotation_id.fetch_add(1);
}

bool annotation_content_equal(const Annotation& a, const Annotation& b) {
    if (a.kind != b.kind || a.points.size() != b.points.size()) return false;
    for (std::size_t i = 0; i < a.points.size(); ++i)
        if (!same_double(a.points[i].x, b.points[i].x) ||
            !same_double(a.points[i].y, b.points[i].y))
            return false;
    return same_color(a.color, b.color) && same_double(a.stroke_width, b.stroke_width) &&
           a.text == b.text && same_double(a.font_size, b.font_size);
}

Annotation start_annotation(AnnotationKind kind, AnnotationPoint at, AnnotationColor color,
                            double stroke_width) {
    Annotation annotation;
    annotation.kind = kind;
    annotation.id = next_annotation_id();
    annotation.color = color;
    annotation.stroke_width = stroke_width;
    annotation.font_size = kAnnotationFontSize;
    bool one_point = kind == AnnotationKind::Pen || kind == AnnotationKind::Text;
    // Two-point kinds place both points on the press point, so the shape starts at zero size.
    annotation.points.assign(one_point ? 1 : 2, at);
    return annotation;
}

AnnotationSession::AnnotationSession(RgbaImage image)
    : base_image(std::make_shared<const RgbaImage>(std::move(image))) {}

AnnotationSession::AnnotationSession(SharedImage image) : base_image(std::move(image)) {
    // A null image is replaced by an empty one, so base_image is never null afterwards.
    if (!base_image) base_image = std::make_shared<const RgbaImage>();
}

SessionSnapshot make_snapshot(const AnnotationSession& session) {
    return SessionSnapshot{session.annotations, session.base_image};
}

void push_undo_snapshot(AnnotationSession& session, SessionSnapshot snapshot) {
    session.undo.push_back(std::move(snapshot));
    while (session.undo.size() > kUndoLimit) session.undo.pop_front();
    session.redo.clear();
    ++session.revision;
}

void undo_session(AnnotationSession& session) {
    exchange_history(session, session.undo, session.redo);
}

void redo_session(AnnotationSession& session) {
    exchange_history(session, session.redo, session.undo);
}

void restore_snapshot(AnnotationSession& session, const SessionSnapshot& snapshot) {
    session.base_image = snapshot.image;
    session.annotations = snapshot.annotations;
    session.blur_cache.reset();
    ++session.revision;
}

const Annotation* find_annotation(const AnnotationSession& session, AnnotationId id) {
    auto found = std::find_if(session.annotations.begin(), session.annotations.end(),
                              [&](const Annotation& a) { return a.id == id; });
    return found == session.annotations.end() ? nullptr : &*found;
}

bool delete_selected_annotation(AnnotationSession& session) {
    if (!session.selection) return false;
    AnnotationId id = *session.selection;
    auto found = std::find_if(session.annotations.begin(), session.annotations.end(),
                              [&](const Annotation& a) { return a.id == id; });
    if (found == session.annotations.end()) return false;
    auto index = found - session.annotations.begin();
    // The snapshot is taken before erasing, so undo brings the annotation back at its old place in
    // the list.
    push_undo_snapshot(session, make_snapshot(session));
    session.annotations.erase(session.annotations.begin() + index);
    session.selection.reset();
    return true;
}

void replace_annotation(AnnotationSession& session, Annotation annotation) {
    for (Annotation& current : session.annotations) {
        if (current.id != annotation.id) continue;
        // An unknown id is ignored, and a copy with equal content does not bump the revision.
        if (annotation_content_equal(current, annotation)) return;
        current = std::move(annotation);
        ++session.revision;
        return;
    }
}

RgbaImage copy_region(const RgbaImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                      std::uint32_t h) {
    RgbaImage out(w, h);
    for (std::uint32_t row = 0; row < h; ++row)
        std::copy_n(image.pixel(x, y + row), out.stride(), out.pixel(0, row));
    return out;
}

bool apply_pending_crop(AnnotationSession& session) {
    if (!session.pending_crop) return false;
    const RgbaImage& base = *session.base_image;
    const double W = base.width;
    const double H = base.height;
    const LogicalRect crop = *session.pending_crop;

    // NaN edges fall back to the image edges, and the crop is clamped to the image. Example: a 100
    // x 80 image with crop {10.5, -5, 50, 200} gives x0 = 10.5, y0 = 0, right = 60.5, bottom = 80,
    // cw = 50 and ch = 80. Then ox = 10, so the kept region is 50 x 80 from column 10.
    double x0 = std::isnan(crop.x) ? 0.0 : std::max(crop.x, 0.0);
    double y0 = std::isnan(crop.y) ? 0.0 : std::max(crop.y, 0.0);
    double right = crop.x + crop.width;
    double bottom = crop.y + crop.height;
    right = std::isnan(right) ? W : std::min(right, W);
    bottom = std::isnan(bottom) ? H : std::min(bottom, H);
    double cw = std::ceil(std::max(right - x0, 0.0));
    double ch = std::ceil(std::max(bottom - y0, 0.0));
    // x0 can still be infinite (an infinite crop origin); such a crop has no
    // width left once clamped to the image.
    if (!(cw >= 2) || !(ch >= 2) || !std::isfinite(x0) || !std::isfinite(y0)) {
        session.pending_crop.reset();
        return false;
    }
    double ox = std::floor(x0);
    double oy = std::floor(y0);
    // A crop that keeps the whole image is discarded without an undo entry.
    if (ox == 0 && oy == 0 && cw == W && ch == H) {
        session.pending_crop.reset();
        return false;
    }
    double final_w = std::min(cw, W - ox);
    double final_h = std::min(ch, H - oy);
    if (!(final_w >= 1) || !(final_h >= 1)) {
        session.pending_crop.reset();
        return false;
    }

    auto image = std::make_shared<const RgbaImage>(
        copy_region(base, static_cast<std::uint32_t>(ox), static_cast<std::uint32_t>(oy),
                    static_cast<std::uint32_t>(final_w), static_cast<std::uint32_t>(final_h)));
    SessionSnapshot before = make_snapshot(session);
    session.base_image = std::move(image);

    // Annotations are shifted into the new image's coordinates and kept only if their ink still
    // overlaps it. They are not cut to its edges, and the snapshot taken earlier is pushed last.
    const LogicalRect kept_area{0, 0, final_w, final_h};
    std::vector<Annotation> kept;
    kept.reserve(session.annotations.size());
    for (const Annotation& annotation : session.annotations)
        if (auto clipped =
                clip_annotation_to_rect(translate_annotation(annotation, -ox, -oy), kept_area))
            kept.push_back(std::move(*clipped));
    session.annotations = std::move(kept);

    session.pending_crop.reset();
    session.blur_cache.reset();
    push_undo_snapshot(session, std::move(before));
    return true;
}

}  // namespace vindara
