/*
 * Checks the selection overlay by drawing it onto a 400×300 ARGB32 cairo surface and reading
 * pixels back. Most tests build the gradient frame, wrap it as a cairo surface, draw one
 * OverlayScene (frame surface, optional placement, selection rectangle) into a fresh Canvas, and
 * compare probe pixels with the frame. Pixels inside the selection must match the frame's colour,
 * and pixels outside must match it dimmed by kDimAlpha. Further tests check the border, the
 * handles, the size label, shifted and scaled placement, clamping, decoration extents and the
 * format of the frozen-frame surface.
 */
#include "capture/selection_draw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "utilities/cairo_image.h"

namespace vindara {
namespace {

// Shared by gradient_frame and Canvas, so with an unshifted placement each canvas pixel lies over
// the frame pixel with the same coordinates.
constexpr int kWidth = 400;
constexpr int kHeight = 300;

struct Rgb {
    int r, g, b;
};

// An opaque frame whose colour changes along both axes, so that a shifted or
// scaled paint shows.
RgbaImage gradient_frame() {
    RgbaImage image(kWidth, kHeight);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
            std::uint8_t* p = image.pixel(x, y);
            // The modulo keeps red in 40..239 along x and green in 40..239 along y, so x = 260
            // gives red 40 + 60 = 100. The pattern repeats every 200 pixels, so a shift of exactly
            // 200 would not show.
            p[0] = static_cast<std::uint8_t>(40 + x % 200);
            p[1] = static_cast<std::uint8_t>(40 + y % 200);
            p[2] = 180;
            p[3] = 255;
        }
    }
    return image;
}

struct Canvas {
    // A freshly created cairo image surface starts fully transparent, so any nonzero alpha read
    // later was painted by the draw under test.
    CairoSurfacePtr surface{cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight)};

    // The context lives only for one draw. The flush must come before reading the surface's memory
    // directly, or pending drawing may be missing from the bytes.
    void draw(const OverlayScene& scene) {
        cairo_t* cr = cairo_create(surface.get());
        draw_selection_overlay(cr, kWidth, kHeight, scene);
        cairo_destroy(cr);
        cairo_surface_flush(surface.get());
    }
    // Premultiplied, as stored; the frame is opaque, so these are its colours.
    Rgb at(int x, int y) const {
        // Rows are addressed by stride, which may exceed 4 × width. ARGB32 keeps each pixel as one
        // native-endian 32-bit word with alpha in the top byte, then red, green and blue.
        const auto* row = cairo_image_surface_get_data(surface.get()) +
                          y * cairo_image_surface_get_stride(surface.get());
        std::uint32_t v = reinterpret_cast<const std::uint32_t*>(row)[x];
        return {static_cast<int>((v >> 16) & 0xff), static_cast<int>((v >> 8) & 0xff),
                static_cast<int>(v & 0xff)};
    }
    // Returns the top byte of the same word, which is 0 wherever nothing was painted.
    int alpha(int x, int y) const {
        const auto* row = cairo_image_surface_get_data(surface.get()) +
                          y * cairo_image_surface_get_stride(surface.get());
        return static_cast<int>(reinterpret_cast<const std::uint32_t*>(row)[x] >> 24);
    }
};

// The default tolerance of 1 absorbs the rounding of cairo's 8-bit blending.
void expect_rgb(Rgb actual, Rgb expected, const char* label, int tolerance = 1) {
    EXPECT_LE(std::abs(actual.r - expected.r), tolerance) << label << " red " << actual.r;
    EXPECT_LE(std::abs(actual.g - expected.g), tolerance) << label << " green " << actual.g;
    EXPECT_LE(std::abs(actual.b - expected.b), tolerance) << label << " blue " << actual.b;
}

Rgb frame_at(const RgbaImage& frame, int x, int y) {
    const std::uint8_t* p = frame.pixel(x, y);
    // RgbaImage stores channels in R, G, B, A order, as gradient_frame writes them.
    return {p[0], p[1], p[2]};
}

std::string describe(const LogicalRect& r) {
    return "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.width) +
           ", " + std::to_string(r.height) + ")";
}

// Models a layer of black at kDimAlpha over an opaque pixel: each channel becomes v × (1 −
// kDimAlpha), rounded to the nearest integer.
Rgb dimmed(Rgb c) {
    auto d = [](int v) { return static_cast<int>(v * (1 - kDimAlpha) + 0.5); };
    return {d(c.r), d(c.g), d(c.b)};
}

TEST(SelectionDraw, DimsAroundTheSelectionAndDecoratesIt) {
    RgbaImage frame = gradient_frame();
    CairoSurfacePtr surface = image_to_cairo_surface(frame);
    Canvas canvas;
    // With a default FramePlacement the frame lands unshifted, which the probes below rely on. The
    // selection covers x 100..299 and y 100..249.
    canvas.draw({surface.get(), FramePlacement{}, {100, 100, 200, 150}});

    struct Probe {
        const char* label;
        int x, y;
        bool inside;
    };
    // The last probe, (299, 249), is x + width − 1 and y + height − 1, the final pixel still
    // inside. "below" sits at x = 350, to the right of the label, which starts at the selection's
    // left edge.
    const Probe probes[] = {
        {"above", 200, 40, false},
        {"left", 20, 150, false},
        {"right", 380, 150, false},
        {"below, off the label", 350, 280, false},
        {"inside near top-left", 110, 110, true},
        {"inside middle", 200, 175, true},
        {"inside last pixel", 299, 249, true},
    };
    for (const Probe& p : probes) {
        Rgb expected = frame_at(frame, p.x, p.y);
        expect_rgb(canvas.at(p.x, p.y), p.inside ? expected : dimmed(expected), p.label);
    }

    // The border runs on the pixels just outside the selection.
    const Rgb border{61, 148, 250};
    // Columns 99 and 300 and rows 99 and 250 are the first pixels outside the selection on each
    // side.
    expect_rgb(canvas.at(99, 130), border, "left border");
    expect_rgb(canvas.at(300, 130), border, "right border");
    expect_rgb(canvas.at(150, 99), border, "top border");
    expect_rgb(canvas.at(150, 250), border, "bottom border");

    // Handle squares sit on the corners and edge midpoints, just outside.
    const Rgb white{255, 255, 255};
    // The coordinates 93 = 100 − 7, 306 = 300 + 6 and 256 = 250 + 6 lie just outside the corners.
    // 200 and 175 are the midpoints of the edges. A tolerance of 0 demands exact white.
    const std::pair<int, int> handles[] = {{93, 93},   {200, 93}, {306, 93}, {93, 175},
                                           {306, 175}, {93, 256}, {306, 256}};
    for (auto [x, y] : handles) expect_rgb(canvas.at(x, y), white, "handle", 0);

    // The size label's dark box starts 4 below the selection at its left edge.
    Rgb under_label = dimmed(frame_at(frame, 102, 256));
    auto darken = [](int v) { return static_cast<int>(v * (1 - kLabelBackgroundAlpha) + 0.5); };
    expect_rgb(canvas.at(102, 256),
               {darken(under_label.r), darken(under_label.g), darken(under_label.b)}, "label box",
               2);
    int white_text_pixels = 0;
    // Counting near-white pixels in the label area only proves that text is drawn, without fixing
    // the shape of any glyph.
    for (int y = 254; y < 280; ++y)
        for (int x = 100; x < 200; ++x)
            if (canvas.at(x, y).r > 230 && canvas.at(x, y).g > 230) ++white_text_pixels;
    EXPECT_GT(white_text_pixels, 20) << "the label text is drawn in white";
}

TEST(SelectionDraw, WithoutSelectionOrFrame) {
    RgbaImage frame = gradient_frame();
    CairoSurfacePtr surface = image_to_cairo_surface(frame);

    Canvas all_dim;
    // A selection 0.5 wide is treated as no selection, so even (150, 150), inside its nominal
    // bounds, is dimmed.
    all_dim.draw({surface.get(), FramePlacement{}, {100, 100, 0.5, 200}});
    for (auto [x, y] : {std::pair{0, 0}, {150, 150}, {399, 299}})
        expect_rgb(all_dim.at(x, y), dimmed(frame_at(frame, x, y)), "dim everywhere");

    // Without a placement the window shows only the dim over what lies behind
    // it: here, nothing.
    Canvas no_frame;
    no_frame.draw({surface.get(), std::nullopt, {100, 100, 200, 150}});
    // No frame is painted on the transparent canvas, so the alpha read outside the selection comes
    // from the dim layer alone.
    EXPECT_EQ(no_frame.alpha(20, 20), 89);
    EXPECT_EQ(no_frame.alpha(200, 175), 0) << "the selection stays clear";
}

TEST(SelectionDraw, PaintsTheFrameThroughItsPlacement) {
    RgbaImage frame = gradient_frame();
    CairoSurfacePtr surface = image_to_cairo_surface(frame);
    Canvas shifted;
    // The right half of a frame twice as wide would show the frame shifted by
    // -tx; here a shift of 50 to the left.
    shifted.draw({surface.get(), FramePlacement{1.0, -50, 0, true}, {0, 0, 400, 300}});
    expect_rgb(shifted.at(10, 10), frame_at(frame, 60, 10), "shifted");

    Canvas halved;
    // Scale 2.0 maps canvas (30, 20) to frame (60, 40), so a canvas coordinate times the scale
    // gives the frame coordinate. A full-canvas selection leaves nothing dimmed.
    halved.draw({surface.get(), FramePlacement{2.0, 0, 0, true}, {0, 0, 400, 300}});
    expect_rgb(halved.at(30, 20), frame_at(frame, 60, 40), "scaled by one half");
}

TEST(SelectionDraw, SelectionBeyondTheWidgetIsClamped) {
    RgbaImage frame = gradient_frame();
    CairoSurfacePtr surface = image_to_cairo_surface(frame);
    Canvas canvas;
    // The rectangle spans −100..150 by −100..100 and is clipped to the widget, leaving 0..149 by
    // 0..99 clear. (149, 99) is the last clear pixel and (200, 50) lies right of it.
    canvas.draw({surface.get(), FramePlacement{}, {-100, -100, 250, 200}});
    expect_rgb(canvas.at(0, 0), frame_at(frame, 0, 0), "clear at the clamped corner");
    expect_rgb(canvas.at(149, 99), frame_at(frame, 149, 99), "clear to the far corner");
    expect_rgb(canvas.at(200, 50), dimmed(frame_at(frame, 200, 50)), "dim to the right");
}

TEST(SelectionDraw, DecorationsStayWithinTheirExtents) {
    // Everything the border, handles and label paint lies inside the extents
    // that a redraw repaints, or a drag would leave traces behind.
    CairoSurfacePtr scratch{cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1)};
    cairo_t* measure = cairo_create(scratch.get());
    // The cases cover an empty rectangle, tiny ones, fractional positions and rectangles reaching
    // the widget edges, where decorations may extend past the canvas.
    const LogicalRect clears[] = {
        {100, 100, 200, 150}, {2, 2, 396, 280},    {150, 120, 0, 0},
        {10, 10, 4, 40},      {20.5, 30.25, 1, 1}, {300, 250, 99.5, 49.5},
    };
    for (const LogicalRect& clear : clears) {
        Canvas canvas;
        cairo_t* cr = cairo_create(canvas.surface.get());
        draw_selection_decorations(cr, clear);
        cairo_destroy(cr);
        cairo_surface_flush(canvas.surface.get());
        const LogicalRect extents = selection_decoration_extents(measure, clear);
        int outside = 0, inside = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                // The canvas starts transparent, so any nonzero alpha here was painted by the
                // decorations.
                if (canvas.alpha(x, y) == 0) continue;
                // A pixel counts as within only if its whole unit square [x, x + 1) × [y, y + 1)
                // lies inside the extents.
                const bool within = x >= extents.x && x + 1 <= extents.x + extents.width &&
                                    y >= extents.y && y + 1 <= extents.y + extents.height;
                ++(within ? inside : outside);
            }
        EXPECT_EQ(outside, 0) << describe(clear) << " extents " << describe(extents);
        EXPECT_GT(inside, 0) << describe(clear);
        // The extents hug the decorations rather than the whole widget.
        EXPECT_LE(extents.width, clear.width + 100) << describe(clear);
        EXPECT_LE(extents.height, clear.height + 50) << describe(clear);
    }
    cairo_destroy(measure);
}

TEST(SelectionDraw, FrozenFrameSurfaceKeepsEveryPixel) {
    // A grabbed screen is opaque: it becomes RGB24, which cairo paints as a
    // plain copy, with the very same colours.
    RgbaImage opaque = gradient_frame();
    // Every pixel of the gradient is opaque, so frozen_frame_surface picks RGB24.
    CairoSurfacePtr surface = frozen_frame_surface(opaque);
    ASSERT_EQ(cairo_surface_status(surface.get()), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_format(surface.get()), CAIRO_FORMAT_RGB24);
    std::optional<RgbaImage> back = cairo_surface_to_image(surface.get());
    ASSERT_TRUE(back);
    // The round trip back to RgbaImage must reproduce every byte.
    EXPECT_TRUE(*back == opaque);

    // One translucent pixel anywhere, even in the last row, keeps the alpha.
    RgbaImage translucent = gradient_frame();
    // Only the very last pixel is made translucent, so passing this shows the opacity check scans
    // every pixel up to the end.
    translucent.pixel(kWidth - 1, kHeight - 1)[3] = 128;
    CairoSurfacePtr with_alpha = frozen_frame_surface(translucent);
    EXPECT_EQ(cairo_image_surface_get_format(with_alpha.get()), CAIRO_FORMAT_ARGB32);
    std::optional<RgbaImage> kept = cairo_surface_to_image(with_alpha.get());
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->pixel(kWidth - 1, kHeight - 1)[3], 128);
    // Only the first row, 4 × kWidth bytes, is compared. Premultiplying an opaque pixel leaves it
    // unchanged, so those bytes must survive ARGB32 exactly.
    EXPECT_TRUE(std::equal(kept->pixels.begin(), kept->pixels.begin() + 4 * kWidth,
                           translucent.pixels.begin()))
        << "opaque rows are exact";
}

}  // namespace
}  // namespace vindara
