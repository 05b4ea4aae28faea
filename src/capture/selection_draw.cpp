#include "capture/selection_draw.h"

#include <algorithm>
#include <string>

namespace vindara {

namespace {

void paint_frame(cairo_t* cr, const OverlayScene& scene) {
    if (!scene.frame || !scene.placement) return;
    const FramePlacement& p = *scene.placement;
    cairo_save(cr);
    cairo_translate(cr, p.tx, p.ty);
    cairo_scale(cr, 1.0 / p.scale, 1.0 / p.scale);
    cairo_set_source_surface(cr, scene.frame, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr),
                             p.nearest ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_BEST);
    cairo_paint(cr);
    cairo_restore(cr);
}

void fill_band(cairo_t* cr, double x, double y, double w, double h) {
    if (w > 0 && h > 0) cairo_rectangle(cr, x, y, w, h);
}

void draw_size_label(cairo_t* cr, double x0, double y0, double cw, double ch) {
    const std::string text = selection_size_label(cw, ch);
    cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 15);
    cairo_text_extents_t extents{};
    cairo_text_extents(cr, text.c_str(), &extents);
    double box_width = 72, text_height = 18;
    if (cairo_status(cr) == CAIRO_STATUS_SUCCESS) {
        box_width = extents.width + 12;
        text_height = extents.height;
    }
    const double top = y0 + ch + 4;
    cairo_set_source_rgba(cr, 0, 0, 0, kLabelBackgroundAlpha);
    cairo_rectangle(cr, x0, top, box_width, text_height + 8);
    cairo_fill(cr);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_move_to(cr, x0 + 6, top + text_height);
    cairo_show_text(cr, text.c_str());
}

}  // namespace

void draw_selection_overlay(cairo_t* cr, int width, int height, const OverlayScene& scene) {
    const double W = width, H = height;
    paint_frame(cr, scene);

    const CaptureRect& s = scene.selection;
    cairo_set_source_rgba(cr, 0, 0, 0, kDimAlpha);
    if (s.width < 1 || s.height < 1) {
        cairo_rectangle(cr, 0, 0, W, H);
        cairo_fill(cr);
        return;
    }

    const double x0 = std::min(std::max(s.x, 0.0), W);
    const double y0 = std::min(std::max(s.y, 0.0), H);
    const double x1 = std::min(std::max(s.x + s.width, 0.0), W);
    const double y1 = std::min(std::max(s.y + s.height, 0.0), H);
    const double cw = std::max(x1 - x0, 0.0);
    const double ch = std::max(y1 - y0, 0.0);

    // The four bands never overlap, so one fill dims each pixel once.
    fill_band(cr, 0, 0, W, y0);
    fill_band(cr, 0, y0 + ch, W, H - y0 - ch);
    fill_band(cr, 0, y0, x0, ch);
    fill_band(cr, x0 + cw, y0, W - x0 - cw, ch);
    cairo_fill(cr);

    cairo_set_source_rgba(cr, kBorderRgb[0], kBorderRgb[1], kBorderRgb[2], 1.0);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, x0 - 0.5, y0 - 0.5, cw + 1, ch + 1);
    cairo_stroke(cr);

    for (const CaptureRect& square :
         selection_handle_positions({x0 - 4.5, y0 - 4.5, cw + 9, ch + 9}))
        cairo_rectangle(cr, square.x, square.y, square.width, square.height);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_fill(cr);

    draw_size_label(cr, x0, y0, cw, ch);
}

}  // namespace vindara
