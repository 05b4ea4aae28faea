/*
 * Tests the annotation renderer against slow, hand-written references. It covers the Cairo drawing
 * rules for each kind (drawn stroke width, dots, arrow heads, rounded corners, text), the pixelate
 * and blur effects, and the whole flattening, which premultiplies an RGBA image into a Cairo
 * surface, draws every annotation and converts back. reference_flatten and reference_pixelate
 * recompute the expected pixels on their own, and the fast paths must match them byte for byte.
 * The ink helpers measure black coverage on a white image. The last test drives an
 * AnnotationSession through render, undo, redo and crop to pin when its blur cache is built,
 * reused and dropped.
 */
#include "annotation/annotation_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "annotation/annotation_draw.h"
#include "annotation/annotation_effects.h"
#include "annotation/annotation_test_images.h"
#include "annotation/surface_pixels.h"
#include "utilities/cairo_image.h"

namespace vindara {
namespace {

using testing::coordinate_image;

constexpr AnnotationColor kBlack{0, 0, 0, 1};

// Every fourth byte is alpha and is set to 255; the colour channels all take value.
RgbaImage solid_image(std::uint32_t w, std::uint32_t h, std::uint8_t value = 255) {
    RgbaImage image(w, h);
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = (i % 4 == 3) ? 255 : value;
    return image;
}

// Opaque, busy content: gradients, hard edges and noise.
RgbaImage busy_image(std::uint32_t w, std::uint32_t h, std::uint32_t seed = 1) {
    RgbaImage image(w, h);
    // A linear congruential generator seeded from seed fills blue with the top byte of its state.
    // Red ramps from 0 at the left edge to 255 at the right, and green alternates in 7-by-5 cells.
    // max(w - 1, 1) keeps a one-pixel-wide image from dividing by zero.
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            state = state * 1664525u + 1013904223u;
            std::uint8_t* p = image.pixel(x, y);
            p[0] = static_cast<std::uint8_t>(x * 255 / std::max(w - 1, 1u));
            p[1] = ((x / 7 + y / 5) % 2) ? 230 : 20;
            p[2] = static_cast<std::uint8_t>(state >> 24);
            p[3] = 255;
        }
    return image;
}

Annotation make(AnnotationKind kind, std::vector<AnnotationPoint> points, double stroke_width = 15,
                AnnotationColor color = kBlack) {
    // start_annotation reads the first point, so points must not be empty. The full point list
    // then replaces whatever the start made.
    Annotation a = start_annotation(kind, points.front(), color, stroke_width);
    a.points = std::move(points);
    return a;
}

RgbaImage render(const RgbaImage& image, std::vector<Annotation> annotations,
                 const RgbaImage* blurred = nullptr) {
    auto out = render_annotations_onto_image(image, annotations, blurred);
    EXPECT_TRUE(out.has_value());
    // A failed render counts as a test failure and returns a default image, so later comparisons
    // fail rather than read a missing value.
    return out ? std::move(*out) : RgbaImage();
}

// How much black ink covers a pixel of a white image (0..1, red channel).
double ink(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
    // Only meaningful for black ink on white: red 0 is full ink, 255 none.
    return (255.0 - image.pixel(x, y)[0]) / 255.0;
}

double ink_total(const RgbaImage& image) {
    double sum = 0;
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x) sum += ink(image, x, y);
    return sum;
}

// The straightforward whole-image pixelation the fast one must match.
RgbaImage reference_pixelate(const RgbaImage& image, std::uint32_t n) {
    RgbaImage out = image;
    // Blocks start at the image origin, not at any box. The last row and column of blocks are cut
    // short by the image edge, and each channel's mean truncates through integer division.
    for (std::uint32_t by = 0; by < image.height; by += n)
        for (std::uint32_t bx = 0; bx < image.width; bx += n) {
            std::uint32_t x1 = std::min(bx + n, image.width), y1 = std::min(by + n, image.height);
            for (int c = 0; c < 4; ++c) {
                std::uint64_t sum = 0;
                for (std::uint32_t y = by; y < y1; ++y)
                    for (std::uint32_t x = bx; x < x1; ++x) sum += image.pixel(x, y)[c];
                auto mean = static_cast<std::uint8_t>(sum / ((x1 - bx) * (y1 - by)));
                for (std::uint32_t y = by; y < y1; ++y)
                    for (std::uint32_t x = bx; x < x1; ++x) out.pixel(x, y)[c] = mean;
            }
        }
    return out;
}

std::uint32_t word_at(const std::uint8_t* p) {
    std::uint32_t w;
    // memcpy reads the four bytes as one native-order word, the layout Cairo's ARGB32 data uses,
    // without an unaligned or aliasing read.
    std::memcpy(&w, p, 4);
    return w;
}

// Straight RGBA bytes to a premultiplied native ARGB32 word and back, worked
// out here channel by channel (nearest value; a division by alpha rounds
// half up) instead of through the renderer's own conversions.
std::uint32_t reference_premultiply(const std::uint8_t* rgba) {
    const std::uint32_t a = rgba[3];
    // (2ca + 255) / 510 is ca / 255 rounded half up: c 255 and a 128 give 65535 / 510, which is
    // 128.
    auto times_alpha = [a](std::uint32_t c) { return (2 * c * a + 255) / 510; };
    return a << 24 | times_alpha(rgba[0]) << 16 | times_alpha(rgba[1]) << 8 | times_alpha(rgba[2]);
}

void reference_unpremultiply(std::uint32_t argb, std::uint8_t* rgba) {
    const std::uint32_t a = argb >> 24;
    auto over_alpha = [a](std::uint32_t c) {
        // Alpha 0 leaves no colour to recover, so all colour channels become 0. Otherwise the
        // quotient is rounded and clamped to 255.
        return a == 0 ? 0u : std::min(255u, (c * 255 + a / 2) / a);
    };
    rgba[0] = static_cast<std::uint8_t>(over_alpha(argb >> 16 & 0xFF));
    rgba[1] = static_cast<std::uint8_t>(over_alpha(argb >> 8 & 0xFF));
    rgba[2] = static_cast<std::uint8_t>(over_alpha(argb & 0xFF));
    rgba[3] = static_cast<std::uint8_t>(a);
}

// The straightforward flattening: a fresh surface, one pixel at a time in
// (premultiplied) and out (un-premultiplied, or the original where the
// pixel still holds what the original became), every annotation in order.
RgbaImage reference_flatten(const RgbaImage& image, const std::vector<Annotation>& annotations,
                            const RgbaImage* blurred) {
    cairo_surface_t* surface = cairo_image_surface_create(
        CAIRO_FORMAT_ARGB32, static_cast<int>(image.width), static_cast<int>(image.height));
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const std::uint32_t p = reference_premultiply(image.pixel(x, y));
            std::memcpy(data + y * stride + x * 4, &p, 4);
        }
    // The pixels were written directly into the surface memory, so Cairo must be told before
    // drawing, and flushed before the words are read back.
    cairo_surface_mark_dirty(surface);
    cairo_t* cr = cairo_create(surface);
    for (const auto& a : annotations) draw_annotation(a, cr, image, blurred);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    RgbaImage out(image.width, image.height);
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const std::uint32_t drawn = word_at(data + y * stride + x * 4);
            // A pixel whose word still equals the premultiplied original gets the original bytes
            // back, because un-premultiplying would not restore a translucent colour exactly.
            if (drawn == reference_premultiply(image.pixel(x, y)))
                std::memcpy(out.pixel(x, y), image.pixel(x, y), 4);
            else
                reference_unpremultiply(drawn, out.pixel(x, y));
        }
    cairo_surface_destroy(surface);
    return out;
}

// Busy content whose alpha runs through every value, with opaque stretches.
RgbaImage translucent_image(std::uint32_t w, std::uint32_t h, std::uint32_t seed = 1) {
    RgbaImage image = busy_image(w, h, seed);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            if ((x / 16 + y / 8) % 3 != 0)
                image.pixel(x, y)[3] = static_cast<std::uint8_t>(x * 7 + y);
    return image;
}

// Mixes eight kinds, with effect boxes that start left of or above the image or run past its right
// edge, and a pixelate box 37 by 23 whose blocks do not fit evenly.
std::vector<Annotation> mixed_annotations(double w, double h) {
    return {
        make(AnnotationKind::Pen, {{w * 0.1, h * 0.1}, {w * 0.3, h * 0.2}, {w * 0.2, h * 0.6}}, 6),
        make(AnnotationKind::Rectangle, {{w * 0.5, h * 0.5}, {w * 0.9, h * 0.8}}, 15,
             {0.2, 0.4, 0.9, 0.7}),
        make(AnnotationKind::Pixelate, {{-20, h * 0.3}, {w * 0.4, h * 0.7}}),
        make(AnnotationKind::Ellipse, {{w * 0.2, h * 0.2}, {w * 0.7, h * 0.9}}, 9),
        make(AnnotationKind::Blur, {{w * 0.6, -10}, {w + 30, h * 0.5}}),
        make(AnnotationKind::Arrow, {{w * 0.9, h * 0.9}, {w * 0.4, h * 0.3}}, 12, {1, 0, 0, 1}),
        make(AnnotationKind::Highlight, {{0, h * 0.5}, {w, h * 0.55}}, 5, {1, 1, 0, 1}),
        make(AnnotationKind::Line, {{w * 0.05, h * 0.95}, {w * 0.95, h * 0.05}}, 3),
        make(AnnotationKind::Pixelate, {{w * 0.75, h * 0.75}, {w * 0.75 + 37, h * 0.75 + 23}}),
    };
}

TEST(AnnotationDraw, StrokeWidthsFollowTheDrawnWidthRule) {
    struct Case {
        const char* name;
        AnnotationKind kind;
        double stroke_width;
        double width;    // ink across the stroke, in pixels
        double darkest;  // ink at its middle
    };
    // The drawn width is 0.4 of stroke_width and at least 1 px, so 15 gives 6 and 2 gives 1. A
    // highlight is four times stroke_width (15 gives 60) and at least 16 px, drawn at 40 % alpha,
    // so its summed ink is its width times 0.4.
    const Case cases[] = {
        {"line of width 2 is raised to 1 px", AnnotationKind::Line, 2, 1, 1},
        {"line of width 15 is 6 px", AnnotationKind::Line, 15, 6, 1},
        {"arrow shaft of width 15 is 6 px", AnnotationKind::Arrow, 15, 6, 1},
        {"highlight of width 15 is 60 px at 40 % alpha", AnnotationKind::Highlight, 15, 60 * 0.4,
         0.4},
        {"highlight of width 2 is at least 16 px", AnnotationKind::Highlight, 2, 16 * 0.4, 0.4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An odd width sits on a pixel's centre, an even one on its edge.
        const double x = std::fmod(c.width / c.darkest, 2) == 1 ? 60.5 : 60;
        RgbaImage out =
            render(solid_image(120, 150), {make(c.kind, {{x, 110}, {x, 10}}, c.stroke_width)});
        double across = 0;
        // Summing one row across the vertical stroke measures its width in ink, antialiased edges
        // included.
        for (std::uint32_t column = 0; column < out.width; ++column) across += ink(out, column, 90);
        EXPECT_NEAR(across, c.width, 0.05);
        EXPECT_NEAR(ink(out, 60, 90), c.darkest, 0.01);
    }
}

TEST(AnnotationDraw, APenDotIsARoundDiscOfTheLineWidth) {
    for (double stroke_width : {15.0, 40.0}) {
        // The same rule as a line's drawn width: 15 gives a 6 px disc and 40 a 16 px one.
        const double diameter = std::max(0.4 * stroke_width, 1.0);
        RgbaImage out =
            render(solid_image(60, 60), {make(AnnotationKind::Pen, {{30, 30}}, stroke_width)});
        // A disc's area, not a square's.
        const double disc = std::numbers::pi * diameter * diameter / 4;
        EXPECT_NEAR(ink_total(out), disc, disc * 0.01 + 0.2) << stroke_width;
        double across = 0;
        // The disc centre lies on the border between rows 29 and 30, so the mean of their ink
        // widths stands in for the diameter.
        for (std::uint32_t x = 0; x < out.width; ++x) across += ink(out, x, 29) + ink(out, x, 30);
        EXPECT_NEAR(across / 2, diameter, 0.15) << stroke_width;
    }
}

TEST(AnnotationDraw, ArrowHeadHasTheRuleLengthAndOpensAtAnEighthOfPiEachSide) {
    struct Case {
        double stroke_width;
        double length;
    };
    for (const Case c : {Case{2, 10}, Case{15, 52.5}}) {
        SCOPED_TRACE(c.stroke_width);
        const AnnotationPoint tip{180, 100};
        RgbaImage out = render(solid_image(200, 200),
                               {make(AnnotationKind::Arrow, {{20, 100}, tip}, c.stroke_width)});
        const double half_line = std::max(0.4 * c.stroke_width, 1.0) / 2;
        // Samples the pixel at distance back from the tip, at angle from the shaft. The shaft runs
        // along y 100 towards the tip, so angle 0 lies on it. The head lengths 10 and 52.5 come
        // from the cases.
        auto ink_at = [&](double angle, double distance) {
            const double x = tip.x - distance * std::cos(angle);
            const double y = tip.y - distance * std::sin(angle);
            return ink(out, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
        };
        for (double side : {-1.0, 1.0}) {
            // Each arm leaves the tip at pi/7 on either side of the shaft. Its ink must reach to
            // length - 1 and must be gone by half the line width plus 2 past the length.
            const double arm = side * std::numbers::pi / 7;
            EXPECT_GT(ink_at(arm, c.length * 0.5), 0.3);
            EXPECT_GT(ink_at(arm, c.length - 1), 0.3);
            EXPECT_EQ(ink_at(arm, c.length + half_line + 2), 0);
            // A wider opening would put ink outside the arm, a narrower one
            // between arm and shaft.
            const double off = std::asin((half_line + 2.5) / (c.length * 0.8));
            // off is the angle that moves the sample half_line + 2.5 px sideways at 0.8 of the
            // arm, just clear of the arm's ink.
            EXPECT_EQ(ink_at(arm + side * off, c.length * 0.8), 0);
            if (c.length > 30) {
                EXPECT_EQ(ink_at(arm / 2, c.length * 0.8), 0);
            }
        }
    }
}

TEST(AnnotationDraw, RoundedRectangleRadiusIsAQuarterOfTheShorterSideUpToEight) {
    struct Case {
        double width, height, radius;
    };
    // The radius is a quarter of the shorter side, capped at 8: 20 gives 5, 100 gives 25 capped to
    // 8, and 12 gives 3.
    for (const Case c : {Case{20, 100, 5}, Case{100, 100, 8}, Case{100, 12, 3}}) {
        SCOPED_TRACE(c.width);
        // cairo_in_fill tests the path itself rather than pixels, so a 1x1 surface only has to
        // hold a context.
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
        cairo_t* cr = cairo_create(surface);
        rounded_rect_path(cr, 10, 10, c.width, c.height);
        // A point on the corner's diagonal lies inside from (1 - 1/sqrt 2) r.
        const double edge = c.radius * (1 - 1 / std::numbers::sqrt2);
        EXPECT_TRUE(cairo_in_fill(cr, 10 + edge + 0.05, 10 + edge + 0.05));
        EXPECT_FALSE(cairo_in_fill(cr, 10 + edge - 0.05, 10 + edge - 0.05));
        // The same margin at the far corner shows the bottom-right is rounded too. A point 0.05
        // inside the top edge at mid-width shows that the straight side is unaffected.
        EXPECT_FALSE(cairo_in_fill(cr, 10 + c.width - edge + 0.05, 10 + c.height - edge + 0.05));
        EXPECT_TRUE(cairo_in_fill(cr, 10 + c.width / 2, 10.05));
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    // Width 0: a plain (degenerate) rectangle, which strokes as a line.
    RgbaImage out =
        render(solid_image(60, 60), {make(AnnotationKind::Rectangle, {{30, 10}, {30, 50}}, 15)});
    // The zero-width rectangle strokes 6 px wide, centred on x 30, so it inks columns 27 to 32 and
    // leaves 33 clear.
    EXPECT_NEAR(ink(out, 29, 30), 1, 0.01);
    EXPECT_NEAR(ink(out, 27, 30), 1, 0.01);
    EXPECT_EQ(ink(out, 33, 30), 0);
}

TEST(AnnotationDraw, EllipseStrokeIsNotScaledWithTheShape) {
    RgbaImage out =
        render(solid_image(200, 100), {make(AnnotationKind::Ellipse, {{10, 30}, {190, 70}}, 15)});
    // The flat ellipse's left and right ends are 6 px thick like its top.
    double across = 0;
    // The row sum stops at x 40 and the column sum at y 50, so only one stretch of the outline is
    // measured each time.
    for (std::uint32_t x = 0; x < 40; ++x) across += ink(out, x, 50);
    EXPECT_NEAR(across, 6, 0.2);
    double down = 0;
    for (std::uint32_t y = 0; y < 50; ++y) down += ink(out, 100, y);
    EXPECT_NEAR(down, 6, 0.2);
}

TEST(AnnotationDraw, TextInksInsideItsBoxFromTheBaseline) {
    // The point is where the baseline starts. The checked box, columns 20 to 64 and rows 28 to 70,
    // must hold every bit of ink.
    Annotation text = make(AnnotationKind::Text, {{20, 60}});
    text.text = "Hi";
    RgbaImage out = render(solid_image(200, 100), {text});
    double inside = 0;
    for (std::uint32_t y = 28; y <= 70; ++y)
        for (std::uint32_t x = 20; x <= 64; ++x) inside += ink(out, x, y);
    EXPECT_GT(inside, 50);
    EXPECT_NEAR(ink_total(out), inside, 0.5);  // nothing outside the box
    // Nothing below the baseline for these letters.
    for (std::uint32_t x = 20; x <= 64; ++x) EXPECT_EQ(ink(out, x, 62), 0) << x;
}

TEST(AnnotationDraw, LeavesTheContextStateAsItFoundIt) {
    RgbaImage sample = busy_image(50, 50);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 50, 50);
    cairo_t* cr = cairo_create(surface);
    // Sets a non-default line width, a translucent source and a translation. Each draw must
    // restore all of them, and leave the cap at Cairo's default butt, so one kind cannot change
    // how the next is drawn.
    cairo_set_line_width(cr, 3.25);
    cairo_set_source_rgba(cr, 0.1, 0.2, 0.3, 0.4);
    cairo_translate(cr, 2, 3);
    for (const Annotation& a : mixed_annotations(50, 50)) {
        // The sample doubles as the blurred image, so the blur boxes draw something.
        draw_annotation(a, cr, sample, &sample);
        EXPECT_EQ(cairo_get_line_width(cr), 3.25);
        EXPECT_EQ(cairo_get_line_cap(cr), CAIRO_LINE_CAP_BUTT);
        double r, g, b, alpha;
        ASSERT_EQ(cairo_pattern_get_rgba(cairo_get_source(cr), &r, &g, &b, &alpha),
                  CAIRO_STATUS_SUCCESS);
        EXPECT_EQ(alpha, 0.4);
        cairo_matrix_t m;
        cairo_get_matrix(cr, &m);
        EXPECT_EQ(m.x0, 2);
        EXPECT_EQ(m.y0, 3);
        EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

TEST(AnnotationPixelate, BlockSizeIsATwelfthOfTheShorterSideAtLeastSeven) {
    struct Case {
        double width, height;
        std::uint32_t block;
    };
    // The cases pin a rounded twelfth of the shorter side: 78 gives 6.5, which becomes 7, and 77
    // gives 6. Anything below that, as well as zero and NaN sizes, gives 6.
    const Case cases[] = {{100, 40, 6},    {240, 120, 10}, {78, 500, 7}, {77, 500, 6},
                          {1000, 600, 50}, {0, 0, 6},      {NAN, 100, 6}};
    for (const auto& c : cases)
        EXPECT_EQ(pixelate_block_size(c.width, c.height), c.block) << c.width << "x" << c.height;
}

TEST(AnnotationPixelate, BoxesShowImageAlignedBlockMeansWhereverTheyStart) {
    const RgbaImage image = busy_image(257, 131);
    struct Case {
        AnnotationPoint from, to;
    };
    const Case cases[] = {
        {{0, 0}, {240, 120}},    // 10 px blocks
        {{13, 17}, {113, 57}},   // 6 px blocks, box not on block lines
        {{-30, -20}, {70, 60}},  // starts left of and above the image
        {{200, 100}, {300, 200}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from.x);
        const Annotation box = make(AnnotationKind::Pixelate, {c.from, c.to});
        // The expectation pixelates the whole image, so blocks inside any box must line up with
        // the image origin, not with the box.
        const RgbaImage expected =
            reference_pixelate(image, pixelate_block_size(c.to.x - c.from.x, c.to.y - c.from.y));
        const RgbaImage out = render(image, {box});
        for (std::uint32_t y = 0; y < image.height; ++y)
            for (std::uint32_t x = 0; x < image.width; ++x) {
                // Boxes are half-open, from the first point up to but not including the second,
                // and are cut at the image edge.
                const bool in_box = x >= c.from.x && x < c.to.x && y >= c.from.y && y < c.to.y;
                const RgbaImage& want = in_box ? expected : image;
                ASSERT_EQ(std::memcmp(out.pixel(x, y), want.pixel(x, y), 4), 0) << x << "," << y;
            }
    }
}

TEST(AnnotationPixelate, RegionMatchesTheWholeImagePixelationClipped) {
    const RgbaImage image = busy_image(103, 61, 7);
    struct Case {
        std::uint32_t block, x, y, width, height;
    };
    // Block 200 is larger than the image, so the whole image gets one mean per channel. Block 1
    // leaves every pixel as it is. The third case's region covers the bottom-right corner, where
    // blocks are cut short.
    const Case cases[] = {{6, 0, 0, 103, 61}, {6, 5, 7, 40, 30},  {10, 95, 55, 8, 6},
                          {7, 50, 0, 1, 1},   {200, 3, 4, 20, 9}, {1, 10, 10, 5, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.block);
        const RgbaImage whole = reference_pixelate(image, c.block);
        EXPECT_EQ(pixelate_image(image, c.block), whole);
        const RgbaImage part = pixelate_region(image, c.block, c.x, c.y, c.width, c.height);
        ASSERT_EQ(part.width, c.width);
        for (std::uint32_t y = 0; y < c.height; ++y)
            ASSERT_EQ(std::memcmp(part.pixel(0, y), whole.pixel(c.x, c.y + y), c.width * 4), 0)
                << y;
    }
}

TEST(AnnotationBlur, BoxesPaintTheEffectImageInPlaceAndOnlyInsideTheImage) {
    const RgbaImage image = solid_image(120, 80, 200);
    const RgbaImage effect = coordinate_image(120, 80);
    struct Case {
        AnnotationPoint from, to;
    };
    const Case cases[] = {{{10, 20}, {50, 60}}, {{-30, -20}, {50, 40}}, {{100, 70}, {200, 150}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from.x);
        const RgbaImage out = render(image, {make(AnnotationKind::Blur, {c.from, c.to})}, &effect);
        for (std::uint32_t y = 0; y < image.height; ++y)
            for (std::uint32_t x = 0; x < image.width; ++x) {
                const bool in_box = x >= c.from.x && x < c.to.x && y >= c.from.y && y < c.to.y;
                // Inside the box the result takes the effect image's pixel at the same position,
                // not shifted to the box's corner.
                const RgbaImage& want = in_box ? effect : image;
                ASSERT_EQ(std::memcmp(out.pixel(x, y), want.pixel(x, y), 4), 0) << x << "," << y;
            }
    }
    // Without a blurred image a blur box draws nothing.
    EXPECT_EQ(render(image, {make(AnnotationKind::Blur, {{10, 20}, {50, 60}})}), image);
}

TEST(AnnotationBlur, StaysWithinTwoLevelsOfTheExactGaussian) {
    struct Case {
        std::uint32_t width, height;
        float sigma;
    };
    // 10.8 and 21.6 are the sigmas blur_sigma gives for 1080p and 2160p sizes. Each fast result
    // must stay within 2 levels of the exact Gaussian in every byte.
    for (const Case c : {Case{160, 90, 6}, Case{97, 61, 10.8f}, Case{40, 300, 21.6f}}) {
        SCOPED_TRACE(c.sigma);
        const RgbaImage image = busy_image(c.width, c.height, 3);
        const RgbaImage fast = blur_whole_image(image, c.sigma);
        const RgbaImage exact = gaussian_blur_exact(image, c.sigma);
        int worst = 0;
        for (std::size_t i = 0; i < image.pixels.size(); ++i)
            worst = std::max(worst, std::abs(int(fast.pixels[i]) - int(exact.pixels[i])));
        EXPECT_LE(worst, 2);
    }
}

TEST(AnnotationBlur, KeepsAUniformImageUniformAtEveryEdge) {
    for (auto [w, h] : {std::pair{1u, 1u}, std::pair{3u, 2u}, std::pair{700u, 9u}}) {
        RgbaImage image(w, h);
        for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
            image.pixels[i] = 12, image.pixels[i + 1] = 250, image.pixels[i + 2] = 99;
            image.pixels[i + 3] = 255;
        }
        // An edge that weights its pixels unevenly would change the colour of a uniform image, and
        // the 1x1 and 3x2 images are nothing but edges.
        EXPECT_EQ(blur_whole_image(image), image) << w << "x" << h;
    }
    // The sigma is a hundredth of the shorter side, giving 10.8 for 1080 and 21.6 for 2160, but
    // not below 6, as 300x200 shows.
    EXPECT_FLOAT_EQ(blur_sigma(1920, 1080), 10.8f);
    EXPECT_FLOAT_EQ(blur_sigma(3840, 2160), 21.6f);
    EXPECT_FLOAT_EQ(blur_sigma(300, 200), 6.0f);
}

TEST(AnnotationRenderer, MatchesTheStraightforwardFlatteningPixelForPixel) {
    struct Case {
        std::uint32_t width, height;
        bool translucent;
    };
    for (const Case c :
         {Case{64, 48, false}, Case{301, 157, false}, Case{640, 97, false}, Case{203, 111, true}}) {
        SCOPED_TRACE(c.width);
        const RgbaImage image = c.translucent ? translucent_image(c.width, c.height, 5)
                                              : busy_image(c.width, c.height, c.width);
        const RgbaImage blurred = blur_whole_image(image);
        const auto annotations = mixed_annotations(c.width, c.height);
        // Exact equality: the fast renderer must keep the reference's rounding and its rule of
        // restoring pixels that were left untouched.
        EXPECT_EQ(render(image, annotations, &blurred),
                  reference_flatten(image, annotations, &blurred));
    }
}

TEST(AnnotationRenderer, TranslucentPixelsBlendWithStraightAlphaAndOthersComeBackUnchanged) {
    // Half-transparent blue everywhere, one pixel of every alpha in row 2.
    RgbaImage image(256, 40);
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x) {
            std::uint8_t* p = image.pixel(x, y);
            p[0] = 10, p[1] = 200, p[2] = 255, p[3] = 128;
            // Row 2 goes through every alpha from 0 at the left to 255 at the right.
            if (y == 2) p[0] = 201, p[1] = 77, p[2] = 3, p[3] = static_cast<std::uint8_t>(x);
        }
    const AnnotationColor yellow{1, 1, 0, 1};
    const RgbaImage out =
        render(image, {make(AnnotationKind::Line, {{0, 35}, {255, 35}}, 2, kBlack),
                       make(AnnotationKind::Highlight, {{100, 20}, {200, 20}}, 2, yellow)});

    // Far from both strokes every pixel comes back byte for byte, although
    // premultiplying cannot keep a translucent pixel's colour exactly.
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x)
            ASSERT_EQ(std::memcmp(out.pixel(x, y), image.pixel(x, y), 4), 0) << x << "," << y;

    // Under the highlight (40 % yellow): the straight-alpha "over" rule.
    const double top = 0.4, under = 128 / 255.0;
    // Worked through: the alpha is 0.4 + 0.502 * 0.6, about 0.701 (179). The red is (0.4 + 0.039 *
    // 0.502 * 0.6) / 0.701, about 0.587 (150).
    const double alpha = top + under * (1 - top);
    const double want[4] = {(1 * top + 10 / 255.0 * under * (1 - top)) / alpha,
                            (1 * top + 200 / 255.0 * under * (1 - top)) / alpha,
                            (0 * top + 1 * under * (1 - top)) / alpha, alpha};
    const std::uint8_t* p = out.pixel(150, 20);
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(p[c], want[c] * 255, 1.5) << "channel " << c;
}

TEST(AnnotationRenderer, EffectBoxesReplaceTranslucentContentInsteadOfLayingOverIt) {
    const RgbaImage image = translucent_image(120, 80, 9);
    RgbaImage effect = coordinate_image(120, 80);
    for (std::size_t i = 3; i < effect.pixels.size(); i += 4)
        effect.pixels[i] = static_cast<std::uint8_t>(100 + i % 150);
    // Block 6 is what a 60 by 40 box gets, and the pixelate box's blocks line up with the image.
    const RgbaImage pixelated = pixelate_image(image, 6);
    struct Case {
        const char* name;
        AnnotationKind kind;
        const RgbaImage& shown;
    };
    for (const Case& c : {Case{"blur", AnnotationKind::Blur, effect},
                          Case{"pixelate", AnnotationKind::Pixelate, pixelated}}) {
        SCOPED_TRACE(c.name);
        const RgbaImage out = render(image, {make(c.kind, {{10, 20}, {70, 60}})}, &effect);
        for (std::uint32_t y = 20; y < 60; ++y)
            for (std::uint32_t x = 10; x < 70; ++x) {
                const std::uint8_t* got = out.pixel(x, y);
                const std::uint8_t* want = c.shown.pixel(x, y);
                // The alpha must match exactly: an effect box replaces the content, while
                // compositing over a translucent pixel would raise its alpha.
                ASSERT_EQ(got[3], want[3]) << x << "," << y;
                // Colour within the precision premultiplied pixels keep.
                const int slack = want[3] == 0 ? 255 : 1 + 255 / (2 * want[3]);
                for (int ch = 0; ch < 3; ++ch)
                    ASSERT_NEAR(got[ch], want[ch], slack) << x << "," << y << " channel " << ch;
            }
    }
}

TEST(AnnotationRenderer, KeepsUntouchedPixelsByteForByteAndReportsImpossibleSurfaces) {
    RgbaImage image = busy_image(40, 30);
    image.pixel(5, 5)[3] = 7;  // a translucent pixel comes back unchanged
    // A line with a single point draws nothing, so even the translucent pixel must come back byte
    // for byte.
    EXPECT_EQ(render(image, {make(AnnotationKind::Line, {{0, 0}})}), image);  // lacks a point

    RgbaImage impossible;
    // A width of 2^30 pixels is beyond what a Cairo image surface allows, so the renderer must
    // return nullopt.
    impossible.width = 1u << 30;
    impossible.height = 1;
    EXPECT_EQ(render_annotations_onto_image(impossible, {}, nullptr), std::nullopt);
}

TEST(AnnotationRenderer, BlurCacheIsMadeOnceReusedAndDroppedWhenStale) {
    AnnotationSession session(busy_image(120, 90));
    // With no blur box, rendering never computes the blur.
    ASSERT_TRUE(render_flattened_image(session));
    EXPECT_EQ(session.blur_cache, nullptr);

    auto add = [&](Annotation a) {
        // The snapshot is taken before the push, so undo returns to the state without this
        // annotation.
        push_undo_snapshot(session, make_snapshot(session));
        session.annotations.push_back(std::move(a));
    };
    add(make(AnnotationKind::Blur, {{10, 10}, {60, 50}}));
    ASSERT_TRUE(render_flattened_image(session));
    const SharedImage first = session.blur_cache;
    ASSERT_NE(first, nullptr);
    // The cache is the whole base image blurred, not just the box.
    EXPECT_EQ(*first, blur_whole_image(*session.base_image));
    add(make(AnnotationKind::Line, {{0, 0}, {50, 50}}));
    ASSERT_TRUE(render_flattened_image(session));
    EXPECT_EQ(session.blur_cache, first);  // reused, not recomputed

    undo_session(session);
    EXPECT_EQ(session.blur_cache, nullptr);  // undo drops it
    ASSERT_TRUE(render_flattened_image(session));
    ASSERT_NE(session.blur_cache, nullptr);
    redo_session(session);
    EXPECT_EQ(session.blur_cache, nullptr);  // so does redo

    ASSERT_TRUE(render_flattened_image(session));
    session.pending_crop = LogicalRect{5, 5, 80, 60};
    // After the crop, the rebuilt cache blurs the cropped base, which is 80 px wide.
    ASSERT_TRUE(apply_pending_crop(session));
    EXPECT_EQ(session.blur_cache, nullptr);  // and a crop
    auto cropped = render_flattened_image(session);
    ASSERT_TRUE(cropped);
    ASSERT_NE(session.blur_cache, nullptr);
    EXPECT_EQ(session.blur_cache->width, 80u);

    session.annotations.erase(session.annotations.begin());  // the blur box
    ASSERT_TRUE(render_flattened_image(session));
    EXPECT_EQ(session.blur_cache, nullptr);  // no blur left
}

}  // namespace
}  // namespace vindara
