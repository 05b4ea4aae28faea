#pragma once
// The onboarding window's look: its stylesheet and what it paints with cairo
// (the dark background with its glows, and the product mark).

#include <cairo.h>

namespace vindara {

struct MarkColor {
    double red = 1;
    double green = 1;
    double blue = 1;
};

// The background of a w by h area: a dark vertical gradient, three soft
// glows and a faint sheen along the top, all scaled to the area.
void paint_onboarding_background(cairo_t* cr, double width, double height);
// A glow of `alpha` at its centre fading to nothing at radius r.
void paint_radial_glow(cairo_t* cr, MarkColor color, double alpha, double cx, double cy,
                       double r);
// The product mark (four corner brackets round a dot) in the largest square
// at the area's top left corner.
void paint_logo_mark(cairo_t* cr, double width, double height, MarkColor color);

// The window's stylesheet, added once per process to the default display at
// priority 600; nothing without a display.
void install_onboarding_css();
const char* onboarding_css();

}  // namespace vindara
