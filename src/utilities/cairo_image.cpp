// Copies between straight-alpha RGBA images and cairo's premultiplied native
// words. Opaque pixels pass through unchanged both ways, so a screenshot
// survives a trip through the editor bit for bit.

#include "utilities/cairo_image.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <numbers>

#include "utilities/panic.h"

namespace vindara {

namespace {

// The pixel loops index each ARGB32 word as bytes, with blue at 0 and alpha at 3; on a big-endian
// machine those offsets would hold other channels.
static_assert(std::endian::native == std::endian::little,
              "cairo's ARGB32 words are read as B, G, R, A bytes");

// c * a / 255 rounded to nearest, exact for all 8-bit inputs.
inline std::uint8_t premultiply(unsigned c, unsigned a) {
    // Adding t >> 8 before the shift stands in for dividing by 255: c 100 and a 200 give t 20128,
    // (20128 + 78) >> 8 = 78, and 100 * 200 / 255 is 78.4.
    const unsigned t = c * a + 128;
    return static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
}

// The nearest straight value; a premultiplied channel above its alpha (which
// a careless drawing could leave) is held to 255.
inline std::uint8_t unpremultiply(unsigned c, unsigned a) {
    // Adding a / 2 rounds to nearest. Callers handle an alpha of 0 before this, so the division is
    // never by zero; c 200 over a 100 gives 510, held to 255.
    const unsigned v = (c * 255 + a / 2) / a;
    return static_cast<std::uint8_t>(v > 255 ? 255 : v);
}

}  // namespace

CairoSurfacePtr image_to_cairo_surface(const RgbaImage& image) {
    CairoSurfacePtr surface(cairo_image_surface_create(
        CAIRO_FORMAT_ARGB32, static_cast<int>(image.width), static_cast<int>(image.height)));
    // Dimensions beyond the int range, and any failure of cairo, end the process rather than
    // returning a broken surface.
    if (image.width > 0x7fffffffu || image.height > 0x7fffffffu ||
        cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        panic("cairo surface for the captured image");
    // The flush comes before the data is written directly, and the surface is marked dirty after,
    // so cairo completes pending drawing first and learns afterwards that the memory changed.
    cairo_surface_flush(surface.get());
    unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    const std::size_t expected = static_cast<std::size_t>(image.width) * image.height * 4;
    VINDARA_ASSERT(image.pixels.size() == expected, "RGBA buffer does not match its size");
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const std::uint8_t* in = image.pixel(0, y);
        // Rows start at multiples of stride, which may exceed width * 4.
        std::uint8_t* out = data + static_cast<std::size_t>(y) * stride;
        for (std::uint32_t x = 0; x < image.width; ++x, in += 4, out += 4) {
            const unsigned a = in[3];
            if (a == 255) {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
            } else {
                out[0] = premultiply(in[2], a);
                out[1] = premultiply(in[1], a);
                out[2] = premultiply(in[0], a);
            }
            out[3] = static_cast<std::uint8_t>(a);
        }
    }
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

std::optional<RgbaImage> cairo_surface_to_image(cairo_surface_t* surface) {
    if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE)
        return std::nullopt;
    const cairo_format_t format = cairo_image_surface_get_format(surface);
    if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) return std::nullopt;
    cairo_surface_flush(surface);
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    RgbaImage image(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    // A zero-sized surface yields an empty image before the data pointer is checked, so it
    // succeeds even without data.
    if (image.empty()) return image;
    if (!data) return std::nullopt;
    const bool has_alpha = format == CAIRO_FORMAT_ARGB32;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* in = data + static_cast<std::size_t>(y) * stride;
        std::uint8_t* out = image.pixel(0, static_cast<std::uint32_t>(y));
        for (int x = 0; x < width; ++x, in += 4, out += 4) {
            // RGB24 leaves its top byte unused, so such pixels read as opaque.
            const unsigned a = has_alpha ? in[3] : 255;
            if (a == 255) {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
            } else if (a == 0) {
                out[0] = out[1] = out[2] = 0;
            } else {
                out[0] = unpremultiply(in[2], a);
                out[1] = unpremultiply(in[1], a);
                out[2] = unpremultiply(in[0], a);
            }
            out[3] = static_cast<std::uint8_t>(a);
        }
    }
    return image;
}

void rounded_rect_path(cairo_t* cr, double x, double y, double width, double height) {
    // The radius is a quarter of the shorter side, at most 8: 20 by 100 gives 5, and 100 by 60
    // gives 8. A zero or negative side gives 0 and a plain rectangle.
    const double radius = std::clamp(std::min(width, height) * 0.25, 0.0, 8.0);
    if (radius > 0) {
        const double pi = std::numbers::pi;
        // A new sub-path avoids a line from any current point; the arcs run clockwise from the top
        // right corner, with y growing downward.
        cairo_new_sub_path(cr);
        cairo_arc(cr, x + width - radius, y + radius, radius, -pi / 2, 0);
        cairo_arc(cr, x + width - radius, y + height - radius, radius, 0, pi / 2);
        cairo_arc(cr, x + radius, y + height - radius, radius, pi / 2, pi);
        cairo_arc(cr, x + radius, y + radius, radius, pi, 3 * pi / 2);
        cairo_close_path(cr);
    } else {
        cairo_rectangle(cr, x, y, width, height);
    }
}

}  // namespace vindara
