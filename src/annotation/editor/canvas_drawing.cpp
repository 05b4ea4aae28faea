/*
 * Keeps a flattened picture of the base image with every annotation and brings it up to date by
 * repainting only where the annotation list changed, then draws the editing decorations over it on
 * each frame. update compares the annotations last painted (drawn_) with the session's current
 * list through changed_area. The union of the changed paint areas goes to paint. A new base image,
 * a missing picture or a reordered list goes to render_all instead. paint draws every annotation
 * that reaches the area onto a separate patch surface and copies only the area back into the
 * picture. The picture shares the base image's surface until the first annotation is painted, and
 * its blur image is shared with the session's blur_cache.
 */
#include "annotation/editor/canvas_drawing.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <numbers>
#include <string_view>

#include "annotation/annotation_draw.h"
#include "annotation/annotation_effects.h"
#include "annotation/annotation_geometry.h"
#include "annotation/editor/canvas_text.h"
#include "annotation/surface_pixels.h"
#include "settings/shortcut_settings.h"

namespace vindara {
namespace {

// Beyond a shape's exact outline: antialiasing reaches one pixel, and one
// more keeps rounding of the box out of the question.
constexpr double kPaintMargin = 2;
// How far beyond a repainted area its patch reaches (see CanvasPicture::paint).
constexpr int kPatchMargin = 8;

// The box is floored and ceiled outward so that it encloses the given coordinates. For example,
// (1.2, 3.7)-(4.1, 5.0) gives x 1, y 3, width 4, height 2. A non-finite coordinate yields a box
// far larger than any image, which callers cut down with intersect. The clamps keep the int casts
// within range.
PixelBox whole_pixels(double x0, double y0, double x1, double y1) {
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1))
        return {-1 << 29, -1 << 29, 1 << 30, 1 << 30};
    const double lx = std::clamp(std::floor(x0), -1e9, 1e9);
    const double ly = std::clamp(std::floor(y0), -1e9, 1e9);
    const double hx = std::clamp(std::ceil(x1), -1e9, 1e9);
    const double hy = std::clamp(std::ceil(y1), -1e9, 1e9);
    return {static_cast<int>(lx), static_cast<int>(ly), static_cast<int>(hx - lx),
            static_cast<int>(hy - ly)};
}

// An image's own pixel rectangle at the origin: every area is finally intersected with it.
PixelBox image_area(const RgbaImage& image) {
    return {0, 0, static_cast<int>(image.width), static_cast<int>(image.height)};
}

// Both text measurement and the typed-text preview use this face, so the measured extents match
// what is drawn.
void select_text_font(cairo_t* cr, double size) {
    cairo_select_font_face(cr, "sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

// Starts from a box running from one font size above the baseline down to the baseline. Each
// line's ink extents and advance are then united into it, and the font's ascent and descent are
// applied to the first baseline. save/restore leaves `measure`'s font as it was for other callers.
PixelBox text_paint_area(const Annotation& a, cairo_t* measure) {
    const AnnotationPoint at = a.points[0];
    cairo_save(measure);
    select_text_font(measure, a.font_size);
    double x0 = at.x, y0 = at.y - a.font_size, x1 = at.x, y1 = at.y;
    std::string_view rest = a.text;
    for (int line = 0;; ++line) {
        const std::size_t end = rest.find('\n');
        const std::string piece(rest.substr(0, end));
        cairo_text_extents_t e{};
        cairo_text_extents(measure, piece.c_str(), &e);
        const double baseline = at.y + line * 1.2 * a.font_size;
        x0 = std::min(x0, at.x + e.x_bearing);
        x1 = std::max({x1, at.x + e.x_bearing + e.width, at.x + e.x_advance});
        y0 = std::min(y0, baseline + e.y_bearing);
        y1 = std::max(y1, baseline + e.y_bearing + e.height);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    cairo_font_extents_t f{};
    cairo_font_extents(measure, &f);
    cairo_restore(measure);
    y0 = std::min(y0, at.y - f.ascent);
    y1 = std::max(y1, at.y + f.descent);
    // Glyphs may reach a little beyond their measured ink with hinting.
    const double slack = kPaintMargin + a.font_size * 0.25;
    return whole_pixels(x0 - slack, y0 - slack, x1 + slack, y1 + slack);
}

// Which annotations differ between what was painted and what is there now.
// None when their order changed, which only a full repaint can follow.
std::optional<PixelBox> changed_area(const std::vector<Annotation>& before,
                                     const std::vector<Annotation>& after, cairo_t* measure) {
    // With duplicate ids, emplace keeps the first position.
    std::map<AnnotationId, std::size_t> index;
    for (std::size_t i = 0; i < before.size(); ++i) index.emplace(before[i].id, i);
    PixelBox damage;
    std::vector<bool> kept(before.size(), false);
    // Annotations kept from before must appear in their old relative order. For example, before
    // [A, B] and after [B, A]: B is at position 1, then A is at 0 < 1, so the result is none.
    std::size_t last_position = 0;
    bool first = true;
    for (const Annotation& now : after) {
        auto found = index.find(now.id);
        // A new annotation damages only where it paints now.
        if (found == index.end()) {
            damage = unite(damage, annotation_paint_area(now, measure));
            continue;
        }
        const std::size_t position = found->second;
        if (!first && position < last_position) return std::nullopt;
        first = false;
        last_position = position;
        kept[position] = true;
        const Annotation& was = before[position];
        // A changed annotation damages both its old and its new area, since it may have moved or
        // grown.
        if (!annotation_content_equal(was, now)) {
            damage = unite(damage, annotation_paint_area(was, measure));
            damage = unite(damage, annotation_paint_area(now, measure));
        }
    }
    // Annotations gone from the list damage where they used to paint.
    for (std::size_t i = 0; i < before.size(); ++i)
        if (!kept[i]) damage = unite(damage, annotation_paint_area(before[i], measure));
    return damage;
}

bool has_blur(const std::vector<Annotation>& annotations) {
    return std::any_of(annotations.begin(), annotations.end(),
                       [](const Annotation& a) { return a.kind == AnnotationKind::Blur; });
}

// The pixelate box being dragged pixelates what the picture shows under it
// (annotations included): the whole blocks under the box are read back from
// the picture and pixelated on their own.
void draw_dragged_pixelate(cairo_t* cr, const Annotation& shape, cairo_surface_t* picture,
                           const RgbaImage& base) {
    // The box is normalised from two corners, and the read-back area is widened to whole blocks on
    // a grid anchored at the image origin. covered.x is at least 0 after the intersect, so integer
    // division rounds down. For example, with block 10, covered x 23 and width 15: x0 = 20 and x1
    // = (38 + 9) / 10 * 10 = 40, capped to the image width.
    const AnnotationPoint a = shape.points[0], b = shape.points[1];
    const LogicalRect box{std::min(a.x, b.x), std::min(a.y, b.y), std::abs(a.x - b.x),
                          std::abs(a.y - b.y)};
    const std::uint32_t block = pixelate_block_size(box.width, box.height);
    const PixelBox covered = intersect(
        whole_pixels(box.x, box.y, box.x + box.width, box.y + box.height), image_area(base));
    if (covered.empty() || !picture) return;
    const int x0 = covered.x / static_cast<int>(block) * static_cast<int>(block);
    const int y0 = covered.y / static_cast<int>(block) * static_cast<int>(block);
    const int x1 = std::min<int>(static_cast<int>(base.width),
                                 (covered.x + covered.width + block - 1) / block * block);
    const int y1 = std::min<int>(static_cast<int>(base.height),
                                 (covered.y + covered.height + block - 1) / block * block);
    RgbaImage part(static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0));
    cairo_surface_flush(picture);
    const int stride = cairo_image_surface_get_stride(picture);
    const std::uint8_t* data = cairo_image_surface_get_data(picture);
    for (int row = 0; row < y1 - y0; ++row) {
        // Picture pixels are premultiplied ARGB32 and are turned back into RGBA before pixelation.
        const std::uint8_t* src = data + static_cast<std::size_t>(y0 + row) * stride + x0 * 4;
        std::uint8_t* dst = part.pixel(0, static_cast<std::uint32_t>(row));
        for (int x = 0; x < x1 - x0; ++x) {
            std::uint32_t word;
            std::memcpy(&word, src + x * 4, 4);
            const std::uint32_t rgba = unpremultiply_argb32_pixel(word);
            std::memcpy(dst + x * 4, &rgba, 4);
        }
    }
    const RgbaImage pixelated = pixelate_image(part, block);
    CairoSurfacePtr patch =
        argb32_surface_from(pixelated, 0, 0, pixelated.width, pixelated.height).surface;
    if (!patch) return;
    // The clip limits the whole blocks to the dragged box. SOURCE replaces the pixels under it
    // instead of blending the patch over them.
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, box.x, box.y, box.width, box.height);
    cairo_clip(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, patch.get(), x0, y0);
    cairo_paint(cr);
    cairo_restore(cr);
}

}  // namespace

// The reach is half the drawn line width plus kPaintMargin. An arrow's head reaches further: with
// stroke 4 and a drawn width of 4, reach is 2, the head gives max(14, 10) + 2 = 16, and the margin
// makes 18 image pixels around the bounds. An annotation with no points paints nothing.
PixelBox annotation_paint_area(const Annotation& a, cairo_t* measure) {
    if (a.points.empty()) return {};
    if (a.kind == AnnotationKind::Text) return text_paint_area(a, measure);
    LogicalRect box = annotation_bounds(a);
    double reach = drawn_line_width(a) / 2;
    if (a.kind == AnnotationKind::Arrow)
        reach = std::max(reach, std::max(3.5 * a.stroke_width, 10.0) + reach);
    if (a.kind == AnnotationKind::Pen) box.width += 0.01;  // a dot is a tiny segment
    reach += kPaintMargin;
    return whole_pixels(box.x - reach, box.y - reach, box.x + box.width + reach,
                        box.y + box.height + reach);
}

// The 1×1 surface exists only to give measure_ a context for font measurement; the context keeps
// its own reference to the surface.
CanvasPicture::CanvasPicture() {
    CairoSurfacePtr one(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
    measure_.reset(cairo_create(one.get()));
}

// The session's cache wins when it is set. Otherwise the picture's own blur is rebuilt only when
// the base image is a different shared image from the one it was made from, so a blur box being
// dragged reuses it across frames.
const RgbaImage* CanvasPicture::blur_for(AnnotationSession& session) {
    if (session.blur_cache) return session.blur_cache.get();
    if (!blur_ || blur_source_ != session.base_image) {
        blur_ = std::make_shared<const RgbaImage>(blur_whole_image(*session.base_image));
        blur_source_ = session.base_image;
    }
    return blur_.get();
}

// Without blur annotations the session's cache is dropped. With them, the cache is filled from
// blur_for (built here if needed), so the session and the picture share one blurred image.
const RgbaImage* CanvasPicture::blurred_for_render(AnnotationSession& session) {
    if (!has_blur(session.annotations)) {
        session.blur_cache.reset();
        return nullptr;
    }
    if (!session.blur_cache) {
        blur_for(session);
        session.blur_cache = blur_;
    }
    return session.blur_cache.get();
}

void CanvasPicture::paint(AnnotationSession& session, const PixelBox& area) {
    const RgbaImage& base = *session.base_image;
    const PixelBox clip = intersect(area, image_area(base));
    if (clip.empty() || !picture_ || !base_surface_) return;
    const RgbaImage* blurred = blurred_for_render(session);

    // The area is painted on a surface of its own, translated by whole
    // pixels and large enough to hold every annotation drawn on it whole:
    // cairo rasterises a shape that crosses a surface's edge (or a clip)
    // slightly differently near that edge, and the result must be the very
    // pixels a whole repaint gives. Only `clip` is copied back.
    std::vector<const Annotation*> drawn;
    // Every annotation whose paint area touches the clip is drawn whole. The patch therefore grows
    // to the union of their full areas, not just the clip.
    PixelBox patch_area = clip;
    for (const Annotation& annotation : session.annotations) {
        const PixelBox reach = annotation_paint_area(annotation, measure_.get());
        if (intersect(reach, clip).empty()) continue;
        drawn.push_back(&annotation);
        patch_area = unite(patch_area, reach);
    }
    const int stride = cairo_image_surface_get_stride(base_surface_.get());
    std::uint8_t* src = cairo_image_surface_get_data(base_surface_.get());
    // No annotation reaches here, for instance after one was removed, so the base pixels are
    // copied back over whatever was painted before.
    if (drawn.empty()) {
        // Only the image shows here: a picture still shared with the image
        // already holds it.
        if (picture_.get() == base_surface_.get()) return;
        cairo_surface_flush(picture_.get());
        std::uint8_t* out = cairo_image_surface_get_data(picture_.get());
        for (int row = 0; row < clip.height; ++row) {
            const std::size_t at = static_cast<std::size_t>(clip.y + row) * stride + clip.x * 4;
            std::memcpy(out + at, src + at, static_cast<std::size_t>(clip.width) * 4);
        }
        cairo_surface_mark_dirty_rectangle(picture_.get(), clip.x, clip.y, clip.width, clip.height);
        return;
    }
    // Until now picture_ and base_surface_ were the same surface. The base pixels move to a new
    // surface so that annotations painted onto the picture no longer change the base, while
    // picture_ keeps its identity.
    if (picture_.get() == base_surface_.get()) {
        // The first annotation: from here on the image is kept apart. The
        // picture stays the same surface, so what shows it need not start
        // over.
        CairoSurfacePtr image = large_image_surface(
            CAIRO_FORMAT_ARGB32, static_cast<int>(base.width), static_cast<int>(base.height));
        if (!image) return;
        cairo_surface_flush(picture_.get());
        std::memcpy(cairo_image_surface_get_data(image.get()), src,
                    static_cast<std::size_t>(stride) * base.height);
        cairo_surface_mark_dirty(image.get());
        base_surface_ = std::move(image);
        src = cairo_image_surface_get_data(base_surface_.get());
    }
    // The patch reaches kPatchMargin beyond the annotations, but never outside the image.
    patch_area =
        intersect({patch_area.x - kPatchMargin, patch_area.y - kPatchMargin,
                   patch_area.width + 2 * kPatchMargin, patch_area.height + 2 * kPatchMargin},
                  image_area(base));
    CairoSurfacePtr patch =
        large_image_surface(CAIRO_FORMAT_ARGB32, patch_area.width, patch_area.height);
    if (!patch) return;
    const int patch_stride = cairo_image_surface_get_stride(patch.get());
    std::uint8_t* dst = cairo_image_surface_get_data(patch.get());
    // The patch starts as the base pixels under it, and the annotations are then drawn over them
    // in list order.
    for (int row = 0; row < patch_area.height; ++row)
        std::memcpy(dst + static_cast<std::size_t>(row) * patch_stride,
                    src + static_cast<std::size_t>(patch_area.y + row) * stride + patch_area.x * 4,
                    static_cast<std::size_t>(patch_area.width) * 4);
    cairo_surface_mark_dirty(patch.get());
    {
        CairoContextPtr cr(cairo_create(patch.get()));
        // Annotations draw in image coordinates; the translation maps the patch's corner to
        // patch_area's origin by whole pixels.
        cairo_translate(cr.get(), -patch_area.x, -patch_area.y);
        for (const Annotation* annotation : drawn)
            draw_annotation(*annotation, cr.get(), base, blurred);
    }
    cairo_surface_flush(patch.get());
    cairo_surface_flush(picture_.get());
    std::uint8_t* out = cairo_image_surface_get_data(picture_.get());
    // These are the clip's offsets inside the patch; only those rows and columns are copied back
    // into the picture.
    const int dx = clip.x - patch_area.x;
    const int dy = clip.y - patch_area.y;
    for (int row = 0; row < clip.height; ++row)
        std::memcpy(out + static_cast<std::size_t>(clip.y + row) * stride + clip.x * 4,
                    dst + static_cast<std::size_t>(dy + row) * patch_stride + dx * 4,
                    static_cast<std::size_t>(clip.width) * 4);
    cairo_surface_mark_dirty_rectangle(picture_.get(), clip.x, clip.y, clip.width, clip.height);
}

// The converted base surface becomes the picture, and base_surface_ takes a second reference to
// the same surface. paint separates them once an annotation is drawn. An empty base leaves
// base_surface_ null, so paint draws nothing.
void CanvasPicture::render_all(AnnotationSession& session) {
    const RgbaImage& base = *session.base_image;
    base_ = session.base_image;
    // The picture is the image itself until an annotation is painted on it:
    // a screen-sized copy costs more than the rest of a first frame.
    ConvertedSurface converted = argb32_surface_from(base, 0, 0, base.width, base.height);
    picture_ = std::move(converted.surface);
    opaque_ = picture_ && converted.opaque;
    base_surface_.reset();
    if (picture_ && !base.empty()) base_surface_.reset(cairo_surface_reference(picture_.get()));
    paint(session, image_area(base));
    // The painted list is remembered as the baseline for the next update's comparison.
    drawn_ = session.annotations;
}

// A different base image, compared as a shared pointer and not by its pixels, forces a full
// repaint.
PixelBox CanvasPicture::update(AnnotationSession& session) {
    const RgbaImage& base = *session.base_image;
    if (!picture_ || base_ != session.base_image) {
        render_all(session);
        return image_area(base);
    }
    // A blur annotation that appears or goes changes no other pixels, but
    // the blur itself must be there before any box paints from it.
    std::optional<PixelBox> damage = changed_area(drawn_, session.annotations, measure_.get());
    if (!damage) {
        render_all(session);
        return image_area(base);
    }
    const PixelBox area = intersect(*damage, image_area(base));
    // An empty area with blur annotations gone still drops the blur cache, as blurred_for_render
    // would.
    if (!area.empty())
        paint(session, area);
    else if (!has_blur(session.annotations))
        session.blur_cache.reset();
    drawn_ = session.annotations;
    return area;
}

// s has a lower bound so the divisions below never divide by zero. Dividing lengths by s keeps
// outlines, dashes and handles at a constant size on screen. A dragged pixelate box reads from the
// picture itself; a dragged blur box uses blur_for, because no blur annotation may exist yet.
void draw_canvas_decorations(CanvasState& state, CanvasPicture& picture, cairo_t* cr,
                             double scale) {
    AnnotationSession& session = state.session;
    const RgbaImage& base = *session.base_image;
    const double W = base.width, H = base.height;
    const double s = std::max(scale, 0.0001);

    if (state.drag && state.drag->kind == CanvasDrag::Kind::Creating) {
        const Annotation& shape = state.drag->annotation;
        if (shape.kind == AnnotationKind::Pixelate && shape.points.size() >= 2)
            draw_dragged_pixelate(cr, shape, picture.surface(), base);
        else
            draw_annotation(
                shape, cr, base,
                shape.kind == AnnotationKind::Blur ? picture.blur_for(session) : nullptr);
    }

    if (session.pending_crop) {
        const LogicalRect& c = *session.pending_crop;
        cairo_save(cr);
        cairo_new_path(cr);
        // The even-odd rule fills the whole image minus the crop rectangle, dimming only what the
        // crop will remove.
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        cairo_rectangle(cr, 0, 0, W, H);
        cairo_rectangle(cr, c.x, c.y, c.width, c.height);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.45);
        cairo_fill(cr);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.92);
        cairo_set_line_width(cr, 1.5 / s);
        const double dashes[] = {5 / s, 4 / s};
        cairo_set_dash(cr, dashes, 2, 0);
        cairo_rectangle(cr, c.x, c.y, c.width, c.height);
        cairo_stroke(cr);
        cairo_restore(cr);
    }

    if (session.selection) {
        if (const Annotation* selected = find_annotation(session, *session.selection)) {
            cairo_save(cr);
            cairo_new_path(cr);
            cairo_set_line_width(cr, 1.5 / s);
            const LogicalRect b = annotation_bounds(*selected);
            // The outline sits 2 screen pixels outside the bounds, and handles are 7-screen-pixel
            // squares centred on their positions.
            const double grow = 2 / s;
            cairo_set_source_rgba(cr, 0.24, 0.58, 0.98, 0.95);
            cairo_rectangle(cr, b.x - grow, b.y - grow, b.width + 2 * grow, b.height + 2 * grow);
            cairo_stroke(cr);
            const double side = 7 / s;
            for (SelectionHandle handle : handles_for_kind(selected->kind)) {
                std::optional<AnnotationPoint> at = handle_position(*selected, handle);
                if (!at) continue;
                cairo_rectangle(cr, at->x - side / 2, at->y - side / 2, side, side);
                cairo_set_source_rgba(cr, 1, 1, 1, 0.98);
                cairo_fill_preserve(cr);
                cairo_set_source_rgba(cr, 0.24, 0.58, 0.98, 0.98);
                cairo_stroke(cr);
            }
            cairo_restore(cr);
        }
    }

    if (state.text_edit) {
        const TextEdit edit = *state.text_edit;
        const AnnotationColor color = settings_annotation_color(*state.settings);
        cairo_save(cr);
        cairo_new_path(cr);
        select_text_font(cr, kAnnotationFontSize);
        cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
        if (!edit.text.empty()) {
            cairo_move_to(cr, edit.anchor.x, edit.anchor.y);
            cairo_show_text(cr, edit.text.c_str());
        }
        double caret_x = edit.anchor.x;
        if (edit.cursor > 0) {
            // The cursor counts characters, so utf8_offset turns it into a byte offset. The caret
            // sits at the advance of the text before it.
            const std::string before = edit.text.substr(0, utf8_offset(edit.text, edit.cursor));
            cairo_text_extents_t e{};
            cairo_text_extents(cr, before.c_str(), &e);
            if (cairo_status(cr) == CAIRO_STATUS_SUCCESS) caret_x += e.x_advance;
        }
        cairo_font_extents_t f{};
        cairo_font_extents(cr, &f);
        double ascent = f.ascent, descent = f.descent;
        // If cairo fails or reports no ascent, fixed metrics of 24 up and 8 down keep the caret
        // visible.
        if (cairo_status(cr) != CAIRO_STATUS_SUCCESS || !(ascent > 0)) {
            ascent = 24;
            descent = 8;
        }
        cairo_new_path(cr);
        // The caret's alpha is at least 0.6, so it stays visible with a faint colour.
        cairo_set_source_rgba(cr, color.red, color.green, color.blue, std::max(color.alpha, 0.6));
        cairo_set_line_width(cr, 1.5 / s);
        cairo_move_to(cr, caret_x, edit.anchor.y - ascent);
        cairo_line_to(cr, caret_x, edit.anchor.y + descent);
        cairo_stroke(cr);
        cairo_restore(cr);
    }
}

// The result bounds everything draw_canvas_decorations can paint, for the widget to invalidate.
// screen_margin covers the constant-screen-size outlines: at scale 2 it is 8 / 2 + 2 = 6 image
// pixels. A pending crop dims the whole image, so the area becomes the whole image.
PixelBox canvas_decoration_area(CanvasState& state, CanvasPicture& picture, double scale) {
    AnnotationSession& session = state.session;
    const PixelBox whole = image_area(*session.base_image);
    const double s = std::max(scale, 0.0001);
    const double screen_margin = 8 / s + kPaintMargin;
    PixelBox area;
    if (state.drag && state.drag->kind == CanvasDrag::Kind::Creating)
        area = unite(area, annotation_paint_area(state.drag->annotation, picture.measure()));
    if (session.pending_crop) area = whole;
    if (session.selection)
        if (const Annotation* selected = find_annotation(session, *session.selection)) {
            const LogicalRect b = annotation_bounds(*selected);
            area = unite(
                area, whole_pixels(b.x - screen_margin, b.y - screen_margin,
                                   b.x + b.width + screen_margin, b.y + b.height + screen_margin));
        }
    if (state.text_edit) {
        Annotation typed;
        typed.kind = AnnotationKind::Text;
        typed.points = {state.text_edit->anchor};
        // The extra "M" widens the measured text past its end, where the caret can stand.
        typed.text = state.text_edit->text + "M";  // room for the caret
        area = unite(area, annotation_paint_area(typed, picture.measure()));
        // This box covers the caret from 48 above to 16 below the anchor, which includes the 24/8
        // fallback metrics used when font measurement fails.
        area = unite(area, whole_pixels(state.text_edit->anchor.x - screen_margin,
                                        state.text_edit->anchor.y - 48,
                                        state.text_edit->anchor.x + screen_margin,
                                        state.text_edit->anchor.y + 16));
    }
    return intersect(area, whole);
}

}  // namespace vindara
