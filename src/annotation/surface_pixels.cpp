#include "annotation/surface_pixels.h"

#include <bit>
#include <cstring>

namespace vindara {

// ARGB32 words sit in memory as blue, green, red, alpha only on little-endian
// machines, which is what the conversion below relies on.
static_assert(std::endian::native == std::endian::little);

void convert_rgba_argb32_rows(const std::uint8_t* src, std::size_t src_stride, std::uint8_t* dst,
                              std::size_t dst_stride, std::uint32_t width, std::uint32_t rows) {
    for (std::uint32_t row = 0; row < rows; ++row) {
        const std::uint8_t* s = src + row * src_stride;
        std::uint8_t* d = dst + row * dst_stride;
        // In memory both forms differ only in the order of red and blue.
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint32_t p;
            std::memcpy(&p, s + x * 4, 4);
            p = (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
            std::memcpy(d + x * 4, &p, 4);
        }
    }
}

OwnedCairoSurface straight_argb32_surface(const RgbaImage& image, std::uint32_t x, std::uint32_t y,
                                          std::uint32_t width, std::uint32_t height) {
    OwnedCairoSurface surface(cairo_image_surface_create(
        CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height)));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    cairo_surface_flush(surface.get());
    convert_rgba_argb32_rows(
        image.pixel(x, y), image.stride(), cairo_image_surface_get_data(surface.get()),
        static_cast<std::size_t>(cairo_image_surface_get_stride(surface.get())), width, height);
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

}  // namespace vindara
