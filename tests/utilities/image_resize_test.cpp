/*
 * Tests fit_within and resize_lanczos3, first on hand-picked cases and then against a plain
 * double-precision reference resize. reference_taps builds a list of normalised weights for each
 * output pixel. reference_resize uses those lists across the premultiplied pixels, then down, then
 * divides alpha back out. busy_image gives the same mixed content on every run, and the main
 * comparison allows a difference of at most one per byte.
 */
#include "utilities/image_resize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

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
    // The longer side becomes max_side and the other side is scaled and rounded: 880·880/4000 =
    // 193.6 gives 194, and 1000x100 at 480 gives 48. Images that already fit keep their size.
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
    // Covers shrinking, a single pixel and enlarging; renormalised weights must reproduce the flat
    // colour exactly in every case.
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
    // About 4.4 source pixels per output pixel, so every tap covers many stripes and the result
    // must be near mid grey.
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
        // Output pixels that are fully transparent carry no colour to check.
        if (p[3] == 0) continue;
        // The transparent green must not pull the red edge towards green; premultiplied filtering
        // gives it zero weight.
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

    // An empty source gives a fully transparent image of the requested size.
    const RgbaImage empty = resize_lanczos3(RgbaImage{}, {3, 2});
    EXPECT_EQ(empty, RgbaImage(3, 2));
}

// The filter as plainly as it can be written: Lanczos3 widened by the
// reduction factor, sampled at pixel centres, taps outside the image left
// out and the rest renormalised, applied in double precision to
// premultiplied colours, across and then down.
double reference_lanczos3(double x) {
    x = std::fabs(x);
    // The kernel's limit at 0 is 1; returning it directly avoids dividing 0 by 0.
    if (x < 1e-12) return 1.0;
    if (x >= 3.0) return 0.0;
    const double px = std::numbers::pi * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

struct ReferenceTaps {
    std::uint32_t first = 0;
    std::vector<double> weights;
};

std::vector<ReferenceTaps> reference_taps(std::uint32_t from, std::uint32_t to) {
    // scale is above 1 when shrinking. widen stretches the three-lobe support by that factor, so
    // shrinking 1920 to 880 (scale ≈ 2.18) reaches about ±6.5 source pixels.
    const double scale = double(from) / to;
    const double widen = std::max(scale, 1.0);
    std::vector<ReferenceTaps> all(to);
    for (std::uint32_t i = 0; i < to; ++i) {
        // Output pixel i's centre, in source coordinates.
        const double centre = (i + 0.5) * scale;
        // The tap range is clamped to the image, and the weights are divided by their sum so each
        // list still adds up to 1.
        const auto low = std::max<std::int64_t>(0, std::int64_t(std::floor(centre - 3 * widen)));
        const auto high = std::min<std::int64_t>(from, std::int64_t(std::ceil(centre + 3 * widen)));
        double sum = 0;
        for (std::int64_t j = low; j < high; ++j) {
            all[i].weights.push_back(reference_lanczos3((j + 0.5 - centre) / widen));
            sum += all[i].weights.back();
        }
        for (double& w : all[i].weights) w /= sum;
        all[i].first = std::uint32_t(low);
    }
    return all;
}

RgbaImage reference_resize(const RgbaImage& source, ImageSize size) {
    const auto across = reference_taps(source.width, size.width);
    const auto down = reference_taps(source.height, size.height);
    // Result of the horizontal pass: source.height rows of size.width premultiplied RGBA values,
    // in double.
    std::vector<double> middle(std::size_t(source.height) * size.width * 4);
    for (std::uint32_t y = 0; y < source.height; ++y)
        for (std::uint32_t x = 0; x < size.width; ++x)
            for (std::size_t k = 0; k < across[x].weights.size(); ++k) {
                const std::uint8_t* p = source.pixel(across[x].first + std::uint32_t(k), y);
                const double w = across[x].weights[k];
                double* m = &middle[(std::size_t(y) * size.width + x) * 4];
                // Colour is multiplied by alpha/255, so transparent pixels add no colour.
                for (int c = 0; c < 3; ++c) m[c] += w * p[c] * p[3] / 255.0;
                m[3] += w * p[3];
            }
    RgbaImage out(size.width, size.height);
    for (std::uint32_t y = 0; y < size.height; ++y)
        for (std::uint32_t x = 0; x < size.width; ++x) {
            double sum[4] = {0, 0, 0, 0};
            for (std::size_t k = 0; k < down[y].weights.size(); ++k)
                for (int c = 0; c < 4; ++c)
                    sum[c] += down[y].weights[k] *
                              middle[(std::size_t(down[y].first + k) * size.width + x) * 4 + c];
            // Negative lobes can push alpha outside 0..255.
            const double alpha = std::clamp(sum[3], 0.0, 255.0);
            std::uint8_t* q = out.pixel(x, y);
            for (int c = 0; c < 3; ++c)
                q[c] = alpha < 0.5 ? 0
                                   : std::uint8_t(std::lround(
                                         std::clamp(sum[c] * 255.0 / alpha, 0.0, 255.0)));
            q[3] = alpha < 0.5 ? 0 : std::uint8_t(std::lround(alpha));
        }
    return out;
}

// Hard edges, flat areas and noise: the kernel's overshoot is clamped at
// both ends, and every column and row position is exercised.
RgbaImage busy_image(std::uint32_t width, std::uint32_t height, std::uint8_t lowest_alpha) {
    RgbaImage image(width, height);
    // Fixed seed with a linear congruential step, so the image is the same on every run.
    std::uint32_t state = 12345;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            std::uint8_t* p = image.pixel(x, y);
            // Blocks about 37 by 23 pixels give flat areas with hard edges next to noise.
            const bool block = ((x / 37) + (y / 23)) % 3 == 0;
            p[0] = block ? 250 : std::uint8_t(state >> 24);
            p[1] = block ? 10 : std::uint8_t(x * 255 / width);
            p[2] = (x % 9 == 0) ? 0 : std::uint8_t(state >> 16);
            // Alpha falls in lowest_alpha..255; with lowest_alpha 255 every pixel is opaque.
            p[3] = std::uint8_t(lowest_alpha + (state >> 8) % (256 - lowest_alpha));
        }
    return image;
}

TEST(ImageResize, MatchesAPlainDoublePrecisionLanczos3WithinOnePerChannel) {
    struct Case {
        std::uint32_t width, height;
        ImageSize size;
        std::uint8_t lowest_alpha;  // 255: opaque
    };
    const Case cases[] = {
        {1920, 1080, {880, 495}, 255},  // a capture's thumbnail
        {880, 4000, {194, 880}, 255},   // a tall one
        {3000, 2, {880, 1}, 255},       // a thin one
        {997, 603, {301, 171}, 255},    // odd sizes: rows that do not fill a step
        {480, 270, {216, 122}, 255},    // a card's surface
        {40, 30, {97, 61}, 255},        // enlarging
        {640, 360, {300, 169}, 64},     // translucent
        {41, 29, {13, 7}, 128},
    };
    for (const auto& c : cases) {
        const RgbaImage source = busy_image(c.width, c.height, c.lowest_alpha);
        const RgbaImage fast = resize_lanczos3(source, c.size);
        const RgbaImage plain = reference_resize(source, c.size);
        ASSERT_EQ(fast.width, c.size.width);
        ASSERT_EQ(fast.height, c.size.height);
        int worst = 0;
        std::size_t at = 0;
        for (std::size_t i = 0; i < fast.pixels.size(); ++i) {
            const int difference = std::abs(int(fast.pixels[i]) - int(plain.pixels[i]));
            // Keeps the largest difference and its byte index for the failure message.
            if (difference > worst) worst = difference, at = i;
        }
        EXPECT_LE(worst, 1) << c.width << "x" << c.height << " -> " << c.size.width << "x"
                            << c.size.height << ": byte " << at;
    }
}

}  // namespace
}  // namespace vindara
