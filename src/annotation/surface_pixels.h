#pragma once
// The pixel copy between RGBA images (straight alpha) and cairo's ARGB32
// surfaces (premultiplied alpha) used by the annotation renderer.

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "utilities/cairo_image.h"
#include "utilities/rgba_image.h"

namespace vindara {

// One pixel each way, as cairo rounds: the RGBA bytes (as a little-endian
// word) premultiplied into a native ARGB32 word, and an ARGB32 word
// un-premultiplied into RGBA bytes. These are the plain definitions the
// row conversions below must match.
std::uint32_t premultiply_rgba_pixel(std::uint32_t rgba);
std::uint32_t unpremultiply_argb32_pixel(std::uint32_t argb);

// How many rows one thread converts at a time when a whole image is
// converted on several cores (parallel_for_rows).
inline constexpr std::uint32_t kConvertChunkRows = 64;

// Converts `rows` rows of `width` straight RGBA pixels into premultiplied
// native ARGB32 words; whether every one of them is opaque. src may equal
// dst.
bool rgba_to_argb32_rows(const std::uint8_t* src, std::size_t src_stride, std::uint8_t* dst,
                         std::size_t dst_stride, std::uint32_t width, std::uint32_t rows);

// Converts rows of premultiplied ARGB32 words back into straight RGBA.
// Premultiplying loses colour precision in translucent pixels, so a pixel
// that still holds exactly what `original`'s pixel was converted into comes
// back as that original, byte for byte; every other pixel is
// un-premultiplied. surface may equal dst.
void argb32_to_rgba_rows(const std::uint8_t* surface, std::size_t surface_stride,
                         const std::uint8_t* original, std::size_t original_stride,
                         std::uint8_t* dst, std::size_t dst_stride, std::uint32_t width,
                         std::uint32_t rows);

// A new image surface whose pixels are left for the caller to fill. A
// large one draws into a LargeBuffer, in huge pages where the system offers
// them: a screen-sized buffer touched for the first time otherwise costs
// thousands of page faults, which on some machines is more than drawing a
// whole frame. Null when cairo or the memory fail.
CairoSurfacePtr large_image_surface(cairo_format_t format, int width, int height);

struct ConvertedSurface {
    CairoSurfacePtr surface;  // null when cairo could not make it
    bool opaque = false;      // every pixel
};

// A new ARGB32 surface holding `width` x `height` pixels of `image` from
// (x, y), premultiplied. A large one is converted on several cores: the
// first touch of its fresh memory is most of the cost, and it is paid by
// whichever thread converts the rows.
ConvertedSurface argb32_surface_from(const RgbaImage& image, std::uint32_t x, std::uint32_t y,
                                     std::uint32_t width, std::uint32_t height);

}  // namespace vindara
