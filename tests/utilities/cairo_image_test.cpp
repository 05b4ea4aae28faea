/*
 * Tests conversion between RGBA byte images and Cairo ARGB32 surfaces in both directions. Colours
 * are premultiplied by alpha and stored as native words. Opaque images come back exactly and
 * translucent ones within the rounding that premultiplying costs. Drawing done by Cairo reads back
 * as straight RGBA, and a surface in another format is refused.
 */
#include "utilities/cairo_image.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <vector>

#include "support/test_images.h"

namespace vindara {
namespace {

using testing::sample_image;

TEST(CairoCopy, PremultipliesIntoNativeWords) {
    struct Case {
        std::uint8_t r, g, b, a;
        std::uint8_t blue, green, red;  // stored bytes on a little-endian machine
    };
    // Stored colour is the channel times alpha over 255, rounded. For example, 200, 100 and 0 at
    // alpha 128 give 100.4, 50.2 and 0, stored as red 100, green 50 and blue 0. Alpha 0 stores all
    // colour as 0.
    const Case cases[] = {
        {10, 20, 30, 255, 30, 20, 10},  {255, 255, 255, 128, 128, 128, 128},
        {200, 100, 0, 128, 0, 50, 100}, {255, 0, 0, 0, 0, 0, 0},
        {255, 255, 255, 1, 1, 1, 1},    {3, 1, 255, 254, 254, 1, 3},
    };
    for (const auto& c : cases) {
        RgbaImage pixel(1, 1);
        pixel.pixels = {c.r, c.g, c.b, c.a};
        const auto surface = image_to_cairo_surface(pixel);
        ASSERT_EQ(cairo_image_surface_get_format(surface.get()), CAIRO_FORMAT_ARGB32);
        const unsigned char* data = cairo_image_surface_get_data(surface.get());
        EXPECT_EQ(data[0], c.blue) << int(c.a);
        EXPECT_EQ(data[1], c.green) << int(c.a);
        EXPECT_EQ(data[2], c.red) << int(c.a);
        EXPECT_EQ(data[3], c.a);
    }
}

TEST(CairoCopy, OpaqueImagesComeBackBitIdentical) {
    RgbaImage image = sample_image(97, 61, 5);
    // With every alpha at 255, premultiplying changes nothing, so the round trip must equal the
    // input byte for byte.
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
    const auto surface = image_to_cairo_surface(image);
    const auto back = cairo_surface_to_image(surface.get());
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(*back == image);
}

TEST(CairoCopy, TranslucentPixelsComeBackWithinRounding) {
    // Premultiplying loses precision where alpha is small; what comes back is
    // the nearest colour the premultiplied word can stand for.
    const RgbaImage image = sample_image(256, 64, 6);
    const auto surface = image_to_cairo_surface(image);
    const auto back = cairo_surface_to_image(surface.get());
    ASSERT_TRUE(back.has_value());
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        const int a = image.pixels[i + 3];
        ASSERT_EQ(back->pixels[i + 3], a);
        for (int k = 0; k < 3; ++k) {
            if (a == 0) {
                ASSERT_EQ(back->pixels[i + k], 0);
            } else {
                // Un-premultiplying multiplies the half-unit rounding of the stored word by 255
                // over alpha, and rounding back adds half a unit. Alpha 255 thus allows 1, and
                // alpha 1 allows 128.
                const double tolerance = 0.5 * 255.0 / a + 0.5;
                ASSERT_LE(std::abs(back->pixels[i + k] - image.pixels[i + k]), tolerance)
                    << "pixel " << i / 4 << " alpha " << a;
            }
        }
    }
}

TEST(CairoCopy, ReadsBackWhatCairoDrew) {
    const auto surface = image_to_cairo_surface(RgbaImage(8, 8));
    cairo_t* cr = cairo_create(surface.get());
    cairo_set_source_rgba(cr, 1.0, 0.0, 0.0, 0.5);
    // Half-opaque red covers the whole surface, then opaque blue is filled over the left half (x
    // from 0 to 3). Pixel (1,1) is therefore blue and pixel (6,6) keeps the red.
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.0, 0.0, 1.0);
    cairo_rectangle(cr, 0, 0, 4, 8);
    cairo_fill(cr);
    cairo_destroy(cr);
    const auto image = cairo_surface_to_image(surface.get());
    ASSERT_TRUE(image.has_value());
    const std::uint8_t* blue = image->pixel(1, 1);
    EXPECT_EQ(std::vector<int>(blue, blue + 4), (std::vector<int>{0, 0, 255, 255}));
    const std::uint8_t* red = image->pixel(6, 6);
    EXPECT_EQ(red[0], 255);
    EXPECT_EQ(red[1], 0);
    EXPECT_EQ(red[2], 0);
    // Half of 255 is 127.5, so the stored alpha may round to either 127 or 128.
    EXPECT_NEAR(red[3], 128, 1);

    // An alpha-only surface has no colour channels; converting it gives an empty result rather
    // than an image.
    CairoSurfacePtr a8(cairo_image_surface_create(CAIRO_FORMAT_A8, 4, 4));
    EXPECT_FALSE(cairo_surface_to_image(a8.get()).has_value());
}

}  // namespace
}  // namespace vindara
