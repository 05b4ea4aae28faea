#pragma once
// Owned cairo objects and the pixel copy between RGBA images and cairo's
// ARGB32 surfaces used by the annotation renderer. The copy keeps the
// channel values as they are (no premultiplication either way), so pixels no
// annotation touches come back byte for byte.

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "utilities/rgba_image.h"

namespace vindara {

struct CairoSurfaceDestroyer {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct CairoContextDestroyer {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
using OwnedCairoSurface = std::unique_ptr<cairo_surface_t, CairoSurfaceDestroyer>;
using OwnedCairoContext = std::unique_ptr<cairo_t, CairoContextDestroyer>;

// Converts `rows` rows of `width` pixels between RGBA bytes and native ARGB32
// words. The conversion is its own inverse, so it serves both directions, and
// src may equal dst.
void convert_rgba_argb32_rows(const std::uint8_t* src, std::size_t src_stride, std::uint8_t* dst,
                              std::size_t dst_stride, std::uint32_t width, std::uint32_t rows);

// A new ARGB32 surface holding `width` x `height` pixels of `image` from
// (x, y), channel values unchanged; null when cairo cannot make it.
OwnedCairoSurface straight_argb32_surface(const RgbaImage& image, std::uint32_t x, std::uint32_t y,
                                          std::uint32_t width, std::uint32_t height);

}  // namespace vindara
