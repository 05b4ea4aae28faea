#include "annotation/surface_pixels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vindara {
namespace {

std::uint32_t rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
    return r | g << 8 | b << 16 | a << 24;
}

std::uint32_t argb(std::uint32_t a, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return a << 24 | r << 16 | g << 8 | b;
}

TEST(SurfacePixels, PremultipliesAndBackWithCairosRounding) {
    struct Case {
        const char* name;
        std::uint32_t straight, premultiplied, back;
    };
    const Case cases[] = {
        {"opaque: only red and blue trade places", rgba(10, 20, 30, 255), argb(255, 10, 20, 30),
         rgba(10, 20, 30, 255)},
        // 200 * 128 / 255 = 100.4, and back 100 * 255 / 128 = 199.2: the
        // colour a translucent pixel cannot keep.
        {"half transparent", rgba(200, 100, 50, 128), argb(128, 100, 50, 25),
         rgba(199, 100, 50, 128)},
        {"rounds to nearest", rgba(255, 3, 1, 85), argb(85, 85, 1, 0), rgba(255, 3, 0, 85)},
        {"transparent keeps no colour", rgba(9, 8, 7, 0), 0, 0},
        {"faintest alpha", rgba(255, 255, 0, 1), argb(1, 1, 1, 0), rgba(255, 255, 0, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(premultiply_rgba_pixel(c.straight), c.premultiplied);
        EXPECT_EQ(unpremultiply_argb32_pixel(c.premultiplied), c.back);
    }
    // A colour channel above its alpha cannot come out above 255.
    EXPECT_EQ(unpremultiply_argb32_pixel(argb(10, 200, 0, 0)), rgba(255, 0, 0, 10));
}

// Rows of every kind the fast paths tell apart: fully opaque runs of eight,
// runs broken by one translucent pixel, every alpha value, and widths that
// leave a tail shorter than a run.
std::vector<std::uint32_t> mixed_rows(std::uint32_t width, std::uint32_t rows) {
    std::vector<std::uint32_t> words(std::size_t{width} * rows);
    std::uint32_t state = width * 7919 + rows;
    for (std::size_t i = 0; i < words.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        const std::uint32_t colour = state >> 8 & 0xFFFFFF;
        const std::size_t row = i / width;
        std::uint32_t alpha = 255;
        if (row % 3 == 1 && i % 13 == 5) alpha = state >> 24;
        if (row % 3 == 2) alpha = static_cast<std::uint32_t>(i % 256);
        words[i] = colour | alpha << 24;
    }
    return words;
}

TEST(SurfacePixels, RowConversionsMatchThePixelRuleOnEveryKindOfRow) {
    for (std::uint32_t width : {1u, 7u, 8u, 9u, 37u, 300u}) {
        SCOPED_TRACE(width);
        const std::uint32_t rows = 6;
        const std::vector<std::uint32_t> original = mixed_rows(width, rows);
        const std::size_t stride = std::size_t{width} * 4;
        auto bytes = [](const std::vector<std::uint32_t>& v) {
            return reinterpret_cast<const std::uint8_t*>(v.data());
        };

        std::vector<std::uint32_t> surface(original.size());
        rgba_to_argb32_rows(bytes(original), stride,
                            reinterpret_cast<std::uint8_t*>(surface.data()), stride, width, rows);
        for (std::size_t i = 0; i < original.size(); ++i)
            ASSERT_EQ(surface[i], premultiply_rgba_pixel(original[i])) << i;
        // Whether every pixel is opaque, row by row: the first of every
        // three rows is; a single translucent pixel, in a run or in the
        // tail, makes a row not.
        for (std::uint32_t row = 0; row < rows; ++row) {
            bool opaque = true;
            for (std::uint32_t x = 0; x < width; ++x)
                opaque &= original[row * width + x] >> 24 == 255;
            std::vector<std::uint32_t> out(width);
            EXPECT_EQ(
                rgba_to_argb32_rows(bytes(original) + row * stride, stride,
                                    reinterpret_cast<std::uint8_t*>(out.data()), stride, width, 1),
                opaque)
                << row;
        }
        std::vector<std::uint32_t> tail_translucent = mixed_rows(width, 1);
        tail_translucent.back() &= 0x00FFFFFF;
        std::vector<std::uint32_t> out(width);
        EXPECT_FALSE(rgba_to_argb32_rows(bytes(tail_translucent), stride,
                                         reinterpret_cast<std::uint8_t*>(out.data()), stride, width,
                                         1));
        std::vector<std::uint32_t> in_place = original;
        rgba_to_argb32_rows(bytes(in_place), stride,
                            reinterpret_cast<std::uint8_t*>(in_place.data()), stride, width, rows);
        EXPECT_EQ(in_place, surface);

        // Draw over every third pixel, as an annotation would; the rest is
        // left as it was converted.
        std::vector<std::uint32_t> drawn = surface;
        for (std::size_t i = 0; i < drawn.size(); i += 3)
            drawn[i] = premultiply_rgba_pixel(mixed_rows(width, rows)[(i + 1) % drawn.size()]);
        std::vector<std::uint32_t> back(drawn.size());
        argb32_to_rgba_rows(bytes(drawn), stride, bytes(original), stride,
                            reinterpret_cast<std::uint8_t*>(back.data()), stride, width, rows);
        for (std::size_t i = 0; i < back.size(); ++i) {
            const std::uint32_t want = drawn[i] == premultiply_rgba_pixel(original[i])
                                           ? original[i]
                                           : unpremultiply_argb32_pixel(drawn[i]);
            ASSERT_EQ(back[i], want) << i;
            if (i % 3 != 0) {
                ASSERT_EQ(back[i], original[i]) << i;  // untouched: byte for byte
            }
        }
        argb32_to_rgba_rows(bytes(drawn), stride, bytes(original), stride,
                            reinterpret_cast<std::uint8_t*>(drawn.data()), stride, width, rows);
        EXPECT_EQ(drawn, back);
    }
}

TEST(SurfacePixels, ASurfaceFromPartOfALargeImageHoldsThatPartPremultiplied) {
    // Tall enough that the rows are converted in several chunks, from an
    // offset in both directions.
    const std::uint32_t width = 600, height = 2000;
    const std::vector<std::uint32_t> words = mixed_rows(width, height);
    RgbaImage image(width, height);
    std::memcpy(image.pixels.data(), words.data(), image.pixels.size());
    const std::uint32_t x = 37, y = 91, w = 500, h = 1800;

    ConvertedSurface converted = argb32_surface_from(image, x, y, w, h);
    CairoSurfacePtr& surface = converted.surface;
    EXPECT_FALSE(converted.opaque);
    ASSERT_TRUE(surface);
    ASSERT_EQ(cairo_image_surface_get_format(surface.get()), CAIRO_FORMAT_ARGB32);
    ASSERT_EQ(cairo_image_surface_get_width(surface.get()), static_cast<int>(w));
    ASSERT_EQ(cairo_image_surface_get_height(surface.get()), static_cast<int>(h));
    cairo_surface_flush(surface.get());
    const std::uint8_t* data = cairo_image_surface_get_data(surface.get());
    const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface.get()));
    for (std::uint32_t row = 0; row < h; ++row)
        for (std::uint32_t column = 0; column < w; ++column) {
            std::uint32_t got;
            std::memcpy(&got, data + row * stride + column * 4, 4);
            ASSERT_EQ(got, premultiply_rgba_pixel(words[(y + row) * width + x + column]))
                << column << "," << row;
        }

    // Opaque only when every converted pixel is, wherever the one
    // translucent pixel lies among the chunks.
    RgbaImage opaque(width, height);
    for (std::size_t i = 3; i < opaque.pixels.size(); i += 4) opaque.pixels[i] = 255;
    EXPECT_TRUE(argb32_surface_from(opaque, x, y, w, h).opaque);
    for (std::uint32_t row : {y, y + h / 2, y + h - 1}) {
        RgbaImage one_translucent = opaque;
        one_translucent.pixel(x + w - 1, row)[3] = 254;
        EXPECT_FALSE(argb32_surface_from(one_translucent, x, y, w, h).opaque) << row;
        // Outside the part converted, it does not count.
        EXPECT_TRUE(argb32_surface_from(one_translucent, x, y, w - 1, h).opaque) << row;
    }
}

}  // namespace
}  // namespace vindara
