#include "annotation/annotation_draw.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <string_view>

#include "annotation/annotation_effects.h"
#include "annotation/annotation_geometry.h"
#include "annotation/surface_pixels.h"
#include "utilities/cairo_image.h"
#include "utilities/geometry.h"

namespace vindara {

namespace {

// The whole pixels an effect box touches inside an image, and the exact part
// of the box inside it.
struct EffectArea {
    PixelBox box;
    LogicalRect clip;
};

std::optional<EffectArea> effect_area(const LogicalRect& rect, std::uint32_t image_width,
                                      std::uint32_t image_height) {
    const double x0 = std::min(rect.x, rect.x + rect.width);
    const double y0 = std::min(rect.y, rect.y + rect.height);
    const double left = std::max(x0, 0.0);
    const double top = std::max(y0, 0.0);
    const double right = std::min(x0 + std::abs(rect.width), double(image_width));
    const double bottom = std::min(y0 + std::abs(rect.height), double(image_height));
    // Also false for NaN, which leaves nothing to paint.
    if (!(right > left && bottom > top)) return std::nullopt;
    EffectArea area;
    area.box.x = static_cast<int>(std::floor(left));
    area.box.y = static_cast<int>(std::floor(top));
    area.box.width = static_cast<int>(std::ceil(right)) - area.box.x;
    area.box.height = static_cast<int>(std::ceil(bottom)) - area.box.y;
    area.clip = LogicalRect{left, top, right - left, bottom - top};
    return area;
}

// Paints `surface`, which holds the image pixels of `area.box`, clipped
// to the box. The surface keeps its own, clamped origin: a box starting left
// of or above the image must not drag the content along by its overhang.
// The patch replaces what is under it rather than being laid over it, so
// that translucent content under a blur or pixelate box does not show
// through it.
void paint_area(cairo_t* cr, const CairoSurfacePtr& surface, const EffectArea& area) {
    if (!surface) return;
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, area.clip.x, area.clip.y, area.clip.width, area.clip.height);
    cairo_clip(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, surface.get(), area.box.x, area.box.y);
    cairo_paint(cr);
    cairo_restore(cr);
}

LogicalRect spanned_box(AnnotationPoint a, AnnotationPoint b) {
    return LogicalRect{std::min(a.x, b.x), std::min(a.y, b.y), std::abs(a.x - b.x),
                       std::abs(a.y - b.y)};
}

void draw_arrow_head(cairo_t* cr, AnnotationPoint from, AnnotationPoint tip, double stroke_width) {
    const double theta = std::atan2(tip.y - from.y, tip.x - from.x);
    const double length = std::max(3.5 * stroke_width, 10.0);
    const double spread = std::numbers::pi / 7;
    cairo_move_to(cr, tip.x - length * std::cos(theta - spread),
                  tip.y - length * std::sin(theta - spread));
    cairo_line_to(cr, tip.x, tip.y);
    cairo_line_to(cr, tip.x - length * std::cos(theta + spread),
                  tip.y - length * std::sin(theta + spread));
    cairo_stroke(cr);
}

void draw_text(cairo_t* cr, const Annotation& annotation) {
    cairo_select_font_face(cr, "sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, annotation.font_size);
    const AnnotationPoint origin = annotation.points.front();
    std::string_view rest = annotation.text;
    for (int line = 0;; ++line) {
        const std::size_t end = rest.find('\n');
        std::string text(rest.substr(0, end));
        cairo_move_to(cr, origin.x, origin.y + line * 1.2 * annotation.font_size);
        cairo_show_text(cr, text.c_str());
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
}

void draw_pixelate(cairo_t* cr, const LogicalRect& box, const RgbaImage& sample) {
    const auto area = effect_area(box, sample.width, sample.height);
    if (!area) return;
    // Only the blocks under the box are computed; they are aligned to the
    // image, so the patch matches the same part of a whole-image pixelation.
    const std::uint32_t block = pixelate_block_size(box.width, box.height);
    const PixelBox& b = area->box;
    const RgbaImage patch = pixelate_region(sample, block, b.x, b.y, b.width, b.height);
    paint_area(cr, argb32_surface_from(patch, 0, 0, patch.width, patch.height).surface, *area);
}

}  // namespace

void paint_effect_region(cairo_t* cr, const RgbaImage& effect, const LogicalRect& rect) {
    const auto area = effect_area(rect, effect.width, effect.height);
    if (!area) return;
    const PixelBox& b = area->box;
    paint_area(cr, argb32_surface_from(effect, b.x, b.y, b.width, b.height).surface, *area);
}

void draw_annotation(const Annotation& annotation, cairo_t* cr, const RgbaImage& sample,
                     const RgbaImage* blurred) {
    const auto& pts = annotation.points;
    const bool one_point =
        annotation.kind == AnnotationKind::Pen || annotation.kind == AnnotationKind::Text;
    if (pts.size() < (one_point ? 1u : 2u)) return;

    // The effects paint image pixels and take no colour, width or path.
    if (annotation.kind == AnnotationKind::Blur) {
        if (blurred) paint_effect_region(cr, *blurred, spanned_box(pts[0], pts[1]));
        return;
    }
    if (annotation.kind == AnnotationKind::Pixelate) {
        draw_pixelate(cr, spanned_box(pts[0], pts[1]), sample);
        return;
    }

    cairo_save(cr);
    cairo_new_path(cr);
    const AnnotationColor& c = annotation.color;
    const double alpha = annotation.kind == AnnotationKind::Highlight ? 0.4 * c.alpha : c.alpha;
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, alpha);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_width(cr, drawn_line_width(annotation));

    switch (annotation.kind) {
        case AnnotationKind::Pen:
            cairo_move_to(cr, pts[0].x, pts[0].y);
            if (pts.size() == 1) cairo_line_to(cr, pts[0].x + 0.01, pts[0].y);
            for (std::size_t i = 1; i < pts.size(); ++i) cairo_line_to(cr, pts[i].x, pts[i].y);
            cairo_stroke(cr);
            break;
        case AnnotationKind::Line:
        case AnnotationKind::Highlight:
            cairo_move_to(cr, pts[0].x, pts[0].y);
            cairo_line_to(cr, pts[1].x, pts[1].y);
            cairo_stroke(cr);
            break;
        case AnnotationKind::Arrow:
            cairo_move_to(cr, pts[0].x, pts[0].y);
            cairo_line_to(cr, pts[1].x, pts[1].y);
            cairo_stroke(cr);
            draw_arrow_head(cr, pts[0], pts[1], annotation.stroke_width);
            break;
        case AnnotationKind::Rectangle: {
            const LogicalRect box = spanned_box(pts[0], pts[1]);
            rounded_rect_path(cr, box.x, box.y, box.width, box.height);
            cairo_stroke(cr);
            break;
        }
        case AnnotationKind::Ellipse: {
            const LogicalRect box = spanned_box(pts[0], pts[1]);
            cairo_save(cr);
            cairo_translate(cr, box.x + box.width / 2, box.y + box.height / 2);
            cairo_scale(cr, std::max(box.width / 2, 0.1), std::max(box.height / 2, 0.1));
            cairo_arc(cr, 0, 0, 1, 0, 2 * std::numbers::pi);
            // Restoring before the stroke keeps the line width unscaled.
            cairo_restore(cr);
            cairo_stroke(cr);
            break;
        }
        case AnnotationKind::Text:
            draw_text(cr, annotation);
            break;
        case AnnotationKind::Blur:
        case AnnotationKind::Pixelate:
            break;
    }
    cairo_restore(cr);
}

}  // namespace vindara
