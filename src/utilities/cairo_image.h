#pragma once
// Images as cairo draws them: owners for cairo surfaces and contexts, and
// copies between straight-alpha images and cairo's premultiplied pixels.
// The copies belong to the GTK main thread.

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

}  // namespace vindara
