#include "utilities/image_resize.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vindara {
namespace {

RgbaImage filled(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g,
                 std::uint8_t b, std::uint8_t a = 255) {
    RgbaImage image(width, height);
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        image.pixels[i] = r;
        image.pixels[i + 1] = g;
        image.pixels[i + 2] = b;
        image.pixels[i + 3] = a;
    }
    return image;
}

TEST(ImageResize, FitWithinScalesTheLongerSideAndRoundsHalvesUp) {
    struct Case {
        std::uint32_t width, height, max_side;
        ImageSize expected;
    };
    const Case cases[] = {
        {1920, 1080, 880, {880, 495}},
        {880, 4000, 880, {194, 880}},
        {3000, 2, 880, {880, 1}},  // never below one pixel
        {800, 600, 880, {800, 600}},
        {880, 880, 880, {880, 880}},
        {1000, 100, 480, {480, 48}},
        {3840, 2160, 880, {880, 495}},
        {0, 0, 880, {0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fit_within(c.width, c.height, c.max_side), c.expected)
            << c.width << "x" << c.height;
}

TEST(ImageResize, FlatColourStaysExactlyFlat) {
    const RgbaImage source = filled(397, 211, 12, 200, 99);
    for (ImageSize size : {ImageSize{100, 53}, ImageSize{1, 1}, ImageSize{900, 500}}) {
        const RgbaImage out = resize_lanczos3(source, size);
        ASSERT_EQ(out.width, size.width);
        ASSERT_EQ(out.height, size.height);
        EXPECT_EQ(out, filled(size.width, size.height, 12, 200, 99)) << size.width;
    }
}

TEST(ImageResize, ShrinkingAveragesFinePatternsInsteadOfPickingPixels) {
    // One-pixel black and white stripes: picking pixels would keep pure black
    // or white, a real filter gives the grey in between.
    RgbaImage stripes = filled(400, 100, 0, 0, 0);
    for (std::uint32_t y = 0; y < stripes.height; ++y)
        for (std::uint32_t x = 0; x < stripes.width; x += 2) {
            std::uint8_t* p = stripes.pixel(x, y);
            p[0] = p[1] = p[2] = 255;
        }
    const RgbaImage out = resize_lanczos3(stripes, {91, 23});
    for (std::uint32_t y = 0; y < out.height; ++y)
        for (std::uint32_t x = 0; x < out.width; ++x)
            EXPECT_NEAR(out.pixel(x, y)[0], 128, 24) << x << "," << y;
}

TEST(ImageResize, TransparentPixelsLendNoColour) {
    // Left half opaque red, right half fully transparent green.
    RgbaImage source = filled(64, 8, 0, 255, 0, 0);
    for (std::uint32_t y = 0; y < source.height; ++y)
        for (std::uint32_t x = 0; x < 32; ++x) {
            std::uint8_t* p = source.pixel(x, y);
            p[0] = 255, p[1] = 0, p[2] = 0, p[3] = 255;
        }
    const RgbaImage out = resize_lanczos3(source, {16, 2});
    for (std::uint32_t x = 0; x < out.width; ++x) {
        const std::uint8_t* p = out.pixel(x, 0);
        if (p[3] == 0) continue;
        EXPECT_GE(p[0], 250) << x;
        EXPECT_LE(p[1], 5) << x;
    }
}

TEST(ImageResize, EnlargingKeepsTheCornersAndAnEmptySourceGivesTransparency) {
    RgbaImage source = filled(2, 2, 0, 0, 0);
    source.pixel(1, 1)[0] = 255;
    const RgbaImage out = resize_lanczos3(source, {40, 40});
    EXPECT_LT(out.pixel(0, 0)[0], 64);
    EXPECT_GT(out.pixel(39, 39)[0], 191);

    const RgbaImage empty = resize_lanczos3(RgbaImage{}, {3, 2});
    EXPECT_EQ(empty, RgbaImage(3, 2));
}

}  // namespace
}  // namespace vindara
