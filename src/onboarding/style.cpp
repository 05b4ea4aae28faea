/*
 * Paints the onboarding's cairo backgrounds and the product mark, and holds the CSS for the class
 * names the window assigns. `paint_onboarding_background` draws a base gradient, layers three
 * `paint_radial_glow` calls over it and ends with a top sheen. Every position and radius is a
 * fraction of the area, so the picture scales with the window. `paint_logo_mark` draws strokes
 * sized from the smaller side of its area. The stylesheet becomes effective only once
 * `install_onboarding_css` has been called.
 */
#include "onboarding/style.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "utilities/display_css.h"

namespace vindara {

namespace {

// Each selector matches a class that window.cpp adds. The window toggles `active`, `accent`,
// `small`, `recording`, `verified`, `granted` and `pending` at run time. No rule exists for
// `idle`, so an idle pill dot keeps the base `.vindara-onb-pill-dot` colour. The `:disabled` rule
// styles the primary button while the flow leaves it insensitive.
constexpr const char* kOnboardingCss = R"(
window.vindara-onboarding { background-color: #1e2128; }
.vindara-onb-header { background: none; }
.vindara-onb-brand-name { font-size: 15px; font-weight: 600; color: #f0f1f2; }
.vindara-onb-step-pill { background-color: rgba(255, 255, 255, 0.05); border: 1px solid rgba(255, 255, 255, 0.10); border-radius: 14px; padding: 3px 12px; }
.vindara-onb-step-pill-label { font-size: 12px; font-weight: 500; color: #c7c9cc; }
.vindara-onb-divider { min-height: 1px; background-color: rgba(255, 255, 255, 0.07); }
.vindara-onb-title { font-weight: 700; color: #f0f1f2; }
.vindara-onb-title-26 { font-size: 26px; }
.vindara-onb-title-23 { font-size: 23px; }
.vindara-onb-title-20 { font-size: 20px; }
.vindara-onb-body { color: #b6b9bc; line-height: 1.4; }
.vindara-onb-body-14 { font-size: 14px; }
.vindara-onb-body-13 { font-size: 13px; }
.vindara-onb-chip { background-color: rgba(255, 255, 255, 0.055); border: 1px solid rgba(255, 255, 255, 0.13); border-radius: 17px; padding: 9px 16px; }
.vindara-onb-chip-capture { font-size: 13px; font-weight: 600; color: #f0f1f2; }
.vindara-onb-chip-text { font-size: 13px; color: #b6b9bc; }
.vindara-onb-chip-share { font-size: 13px; font-weight: 600; color: #76baff; }
.vindara-onb-chip-dot { background-color: rgba(255, 255, 255, 0.26); border-radius: 2px; }
.vindara-onb-dot { background-color: rgba(255, 255, 255, 0.22); border-radius: 4px; }
.vindara-onb-dot.active { background-color: #4a99ff; }
.vindara-onb-tile { background-image: linear-gradient(to bottom, #6bbaff, #1c73f2); border: 1px solid rgba(255, 255, 255, 0.22); box-shadow: 0 0 22px 4px rgba(64, 148, 255, 0.55); }
.vindara-onb-tile.large { border-radius: 17px; }
.vindara-onb-tile.small { border-radius: 10px; }
.vindara-onb-tile-icon { color: #ffffff; }
.vindara-onb-primary { background-image: linear-gradient(to bottom, #4a99ff, #1766ed); border: none; border-radius: 11px; box-shadow: 0 0 14px rgba(64, 148, 255, 0.85); color: #ffffff; font-weight: 600; font-size: 14px; padding: 0 27px; min-height: 36px; }
.vindara-onb-primary:hover { background-image: linear-gradient(to bottom, #3d8ff2, #0f57d1); }
.vindara-onb-primary label { color: #ffffff; font-weight: 600; }
.vindara-onb-primary:disabled { background-image: linear-gradient(to bottom, #4a6b9e, #334d78); box-shadow: none; opacity: 0.42; }
.vindara-onb-secondary { background-image: none; background-color: rgba(255, 255, 255, 0.07); border: 1px solid rgba(255, 255, 255, 0.16); border-radius: 11px; box-shadow: none; color: #e0e3e6; font-weight: 500; font-size: 13px; padding: 0 18px; min-height: 36px; }
.vindara-onb-secondary:hover { background-color: rgba(255, 255, 255, 0.13); }
.vindara-onb-secondary label { color: #e0e3e6; font-weight: 500; }
.vindara-onb-link { background: none; border: none; box-shadow: none; padding: 0; min-height: 0; color: #84878b; font-size: 12px; font-weight: 500; }
.vindara-onb-link:hover { color: #b6b9bc; }
.vindara-onb-link label { color: #84878b; font-weight: 500; text-decoration-line: underline; }
.vindara-onb-link:hover label { color: #b6b9bc; }
.vindara-onb-keycaps-button { background: none; border: none; box-shadow: none; padding: 0; }
.vindara-onb-keycaps-button:hover { background: none; }
.vindara-onb-keycap-panel { background-color: rgba(255, 255, 255, 0.035); border: 1px solid rgba(255, 255, 255, 0.09); border-radius: 14px; }
.vindara-onb-keycap { background-image: linear-gradient(to bottom, #35393f, #202328); border: 1px solid rgba(255, 255, 255, 0.13); border-radius: 11px; box-shadow: 0 2px 8px rgba(0, 0, 0, 0.35); }
.vindara-onb-keycap-label { font-size: 9px; font-weight: 600; color: rgba(255, 255, 255, 0.42); letter-spacing: 0.6px; }
.vindara-onb-keycap-glyph { font-size: 25px; color: rgba(255, 255, 255, 0.92); }
.vindara-onb-keycap-glyph.small { font-size: 19px; }
.vindara-onb-keycap-glyph.accent { color: #5cadff; }
.vindara-onb-keycap-caption { font-size: 9px; font-weight: 600; color: rgba(255, 255, 255, 0.42); letter-spacing: 0.8px; }
.vindara-onb-keycap-dot { background-color: rgba(255, 255, 255, 0.22); border-radius: 2px; }
.vindara-onb-keycap-dot.accent { background-color: #5cadff; }
.vindara-onb-plus { font-size: 15px; color: rgba(255, 255, 255, 0.28); }
.vindara-onb-keycap-pill { background-color: rgba(255, 255, 255, 0.05); border-radius: 11px; padding: 3px 17px; }
.vindara-onb-keycap-pill-label { font-size: 12px; font-weight: 500; color: rgba(255, 255, 255, 0.74); }
.vindara-onb-pill-dot { border-radius: 3px; background-color: #5cadff; }
.vindara-onb-pill-dot.recording { background-color: #ffb84d; }
.vindara-onb-pill-dot.verified { background-color: #3ecf6e; }
.vindara-onb-status-label { font-size: 12px; font-weight: 500; }
.vindara-onb-status-label.granted { color: #3ecf6e; }
.vindara-onb-status-label.pending { color: #84878b; }
.vindara-onb-status-icon.granted { color: #3ecf6e; }
.vindara-onb-status-icon.pending { color: #84878b; }
.vindara-onb-login-check { color: #b6b9bc; font-size: 13px; font-weight: 500; min-height: 22px; }
)";

}  // namespace

void paint_radial_glow(cairo_t* cr, MarkColor color, double alpha, double cx, double cy,
                       double r) {
    // The gradient's inner circle has radius 0 and its outer circle has radius r, both at the same
    // centre. The stops run from `alpha` at the centre down to alpha 0 at r.
    cairo_pattern_t* glow = cairo_pattern_create_radial(cx, cy, 0, cx, cy, r);
    cairo_pattern_add_color_stop_rgba(glow, 0, color.red, color.green, color.blue, alpha);
    cairo_pattern_add_color_stop_rgba(glow, 1, color.red, color.green, color.blue, 0);
    cairo_set_source(cr, glow);
    // `cairo_paint` covers the whole clip area. Cairo's default pad extend holds alpha 0 beyond r,
    // so each glow shows only inside its circle, and a centre placed past the edge still lights
    // the part that falls inside.
    cairo_paint(cr);
    cairo_pattern_destroy(glow);
}

void paint_onboarding_background(cairo_t* cr, double w, double h) {
    // The save and restore pair leaves the caller's source as it was before this call.
    cairo_save(cr);
    // Vertical gradient from y 0 to h, so the base shading follows the area's height.
    cairo_pattern_t* base = cairo_pattern_create_linear(0, 0, 0, h);
    cairo_pattern_add_color_stop_rgb(base, 0, 0.141, 0.153, 0.176);
    cairo_pattern_add_color_stop_rgb(base, 1, 0.114, 0.122, 0.141);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_set_source(cr, base);
    cairo_fill(cr);
    cairo_pattern_destroy(base);

    // Glow positions are fractions of the area. For a 720 by 448 area, the first glow is centred
    // at (676.8, 206.08) with a radius of 590.4. The second glow is centred at x 734.4, just
    // outside the right edge.
    paint_radial_glow(cr, {0.404, 0.271, 0.137}, 0.62, 0.94 * w, 0.46 * h, 0.82 * w);
    paint_radial_glow(cr, {0.612, 0.431, 0.212}, 0.52, 1.02 * w, 0.40 * h, 0.46 * w);
    paint_radial_glow(cr, {0.247, 0.51, 0.902}, 0.13, 0.5 * w, 0.26 * h, 0.26 * w);

    // The sheen covers only the top 22% of the height, for example 98.56 pixels of a 448-pixel
    // area, and fades to nothing at its lower edge.
    cairo_pattern_t* sheen = cairo_pattern_create_linear(0, 0, 0, 0.22 * h);
    cairo_pattern_add_color_stop_rgba(sheen, 0, 1, 1, 1, 0.04);
    cairo_pattern_add_color_stop_rgba(sheen, 1, 1, 1, 1, 0);
    cairo_rectangle(cr, 0, 0, w, 0.22 * h);
    cairo_set_source(cr, sheen);
    cairo_fill(cr);
    cairo_pattern_destroy(sheen);
    cairo_restore(cr);
}

void paint_logo_mark(cairo_t* cr, double width, double height, MarkColor color) {
    // The mark uses a square with the smaller side, so a 13 by 20 area draws at 13. Below 1 pixel,
    // nothing is drawn.
    const double s = std::min(width, height);
    if (s < 1) return;
    cairo_save(cr);
    cairo_set_source_rgb(cr, color.red, color.green, color.blue);
    cairo_set_line_width(cr, 0.09 * s);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    // `c` is the inset from each edge, `d` the bracket arm length and `f` the far inset. For s =
    // 42 these give 5.04, 10.08 and 36.96, with a stroke width of 3.78.
    const double c = 0.12 * s;
    const double d = 0.24 * s;
    const double f = 0.88 * s;
    // Each bracket is one open path of two segments: it goes from an arm's end to the corner, then
    // out along the other arm.
    auto bracket = [cr](double x0, double y0, double x1, double y1, double x2, double y2) {
        cairo_move_to(cr, x0, y0);
        cairo_line_to(cr, x1, y1);
        cairo_line_to(cr, x2, y2);
    };
    // The four brackets are top left, top right, bottom left and bottom right. With s = 42, the
    // top-left bracket runs from (5.04, 15.12) through (5.04, 5.04) to (15.12, 5.04).
    bracket(c, c + d, c, c, c + d, c);
    bracket(f - d, c, f, c, f, c + d);
    bracket(c, f - d, c, f, c + d, f);
    bracket(f - d, f, f, f, f, f - d);
    // A single stroke draws all four brackets. It runs before the arc is added, so the filled dot
    // is a separate path.
    cairo_stroke(cr);
    // The dot is centred in the square with radius 0.115 s, for example 4.83 at s = 42.
    cairo_arc(cr, 0.5 * s, 0.5 * s, 0.115 * s, 0, 2 * G_PI);
    cairo_fill(cr);
    cairo_restore(cr);
}

const char* onboarding_css() { return kOnboardingCss; }

void install_onboarding_css() {
    // Priority 600 is GTK's application level, so these rules override the theme but stay below
    // user stylesheets.
    install_display_css(kOnboardingCss, 600);
}

}  // namespace vindara
