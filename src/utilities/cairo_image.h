#pragma once
// The cairo helpers: owners for cairo surfaces and contexts, copies between
// straight-alpha images and cairo's premultiplied pixels (on the GTK main
// thread), and the rounded rectangle path the editor and the share cards
// draw.

#include <cairo.h>

#include <memory>
#include <optional>

#include "utilities/rgba_image.h"

namespace vindara {

struct CairoSurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using CairoSurfacePtr = std::unique_ptr<cairo_surface_t, CairoSurfaceDeleter>;

struct CairoContextDeleter {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
using CairoContextPtr = std::unique_ptr<cairo_t, CairoContextDeleter>;

// A new ARGB32 surface holding the image, premultiplied as cairo expects;
// opaque pixels keep their exact bytes. Ends the process when cairo cannot
// create the surface.
CairoSurfacePtr image_to_cairo_surface(const RgbaImage& image);

// The way back for an ARGB32 or RGB24 image surface: straight alpha again.
// None for any other kind of surface.
std::optional<RgbaImage> cairo_surface_to_image(cairo_surface_t* surface);

// Adds a rectangle with corners rounded by min(w, h) / 4, at most 8 px, to
// the current path.
void rounded_rect_path(cairo_t* cr, double x, double y, double width, double height);

}  // namespace vindara
