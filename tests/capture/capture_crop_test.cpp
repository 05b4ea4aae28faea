/*
 * These tests exercise cropping a captured frame to a logical rectangle. The rectangle is clamped
 * to the frame, its origin floored and its size rounded into pixels, with at least one pixel kept,
 * and the cut pixels are copied out. numbered_frame writes each pixel's own coordinates into it,
 * so every copied pixel proves where it came from. crop_capture_outcome returns nothing when no
 * usable crop remains, and crop_or_whole then gives back the whole frame with no crop rectangle.
 */
#include "capture/capture_crop.h"

#include <gtest/gtest.h>

namespace vindara {
namespace {

// A frame whose every pixel names its own position: R = x, G = y.
CapturedImage numbered_frame(std::uint32_t width, std::uint32_t height, double scale) {
    RgbaImage image(width, height);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = image.pixel(x, y);
            // The coordinates are stored as 8-bit values, so the frames used here stay under 256
            // pixels each way.
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(y);
            p[2] = 7;
            p[3] = 255;
        }
    }
    // The scale given here is what turns logical rectangles into pixel ones in the crops below.
    return whole_screen_image(std::move(image), scale);
}

// Clamping subtracts the origin back out, which may cost the last bit.
void expect_near(const LogicalRect& actual, const LogicalRect& expected, const char* label) {
    EXPECT_DOUBLE_EQ(actual.x, expected.x) << label;
    EXPECT_DOUBLE_EQ(actual.y, expected.y) << label;
    EXPECT_DOUBLE_EQ(actual.width, expected.width) << label;
    EXPECT_DOUBLE_EQ(actual.height, expected.height) << label;
}

// Worked case at scale 2: origin 10.3 becomes 20.6 and floors to 20, width 5.2 becomes 10.4 and
// rounds to 10, height 4 becomes 8. At scale 0.4 the one-unit size becomes 0.4, yet one pixel is
// still cut.
TEST(CaptureCrop, ClampsToTheFrameAndRoundsToPixels) {
    struct Case {
        const char* label;
        std::uint32_t width, height;
        double scale;
        LogicalRect rect;
        std::optional<LogicalRect> logical;
        LogicalRect pixels;
        std::uint32_t cut_x, cut_y, cut_width, cut_height;
    };
    const Case cases[] = {
        {"inside",
         100,
         80,
         1.0,
         {10, 20, 30, 40},
         LogicalRect{10, 20, 30, 40},
         {10, 20, 30, 40},
         10,
         20,
         30,
         40},
        {"sticking out on every side",
         100,
         80,
         1.0,
         {-5, -6, 200, 300},
         LogicalRect{0, 0, 100, 80},
         {0, 0, 100, 80},
         0,
         0,
         100,
         80},
        {"scale 2: floor the origin, round the size",
         32,
         8,
         2.0,
         {10.3, 0, 5.2, 4},
         LogicalRect{10.3, 0, 5.2, 4},
         {20, 0, 10, 8},
         20,
         0,
         10,
         8},
        {"scale below 1 still cuts one pixel",
         100,
         80,
         0.4,
         {10, 10, 1, 1},
         LogicalRect{10, 10, 1, 1},
         {4, 4, 1, 1},
         4,
         4,
         1,
         1},
        {"rounded size beyond the image is cut at its edge",
         10,
         10,
         1.0,
         {8.6, 0, 1.4, 5},
         LogicalRect{8.6, 0, 1.4, 5},
         {8, 0, 1, 5},
         8,
         0,
         1,
         5},
    };
    for (const auto& c : cases) {
        const CapturedImage frame = numbered_frame(c.width, c.height, c.scale);
        auto crop = crop_capture_outcome(frame, c.rect);
        ASSERT_TRUE(crop) << c.label;
        expect_near(crop->logical_rect, *c.logical, c.label);
        EXPECT_EQ(crop->pixel_rect, c.pixels) << c.label;
        ASSERT_EQ(crop->image.width, c.cut_width) << c.label;
        ASSERT_EQ(crop->image.height, c.cut_height) << c.label;
        // Every cut pixel must carry its source column in red and its row in green, which checks
        // the offset as well as the size.
        for (std::uint32_t y = 0; y < c.cut_height; ++y) {
            for (std::uint32_t x = 0; x < c.cut_width; ++x) {
                EXPECT_EQ(crop->image.pixel(x, y)[0], c.cut_x + x) << c.label;
                EXPECT_EQ(crop->image.pixel(x, y)[1], c.cut_y + y) << c.label;
            }
        }
    }
}

TEST(CaptureCrop, NoCropGivesTheWholeFrameUnchanged) {
    // A zero or negative size, a rectangle entirely outside the frame, or an overlap of only half
    // a unit on either edge all leave nothing to crop.
    const LogicalRect rects[] = {
        {10, 10, 0, 5},      // empty
        {10, 10, 5, -1},     // negative
        {200, 200, 50, 50},  // wholly outside
        {-50, 0, 50.5, 10},  // overlaps by half a unit
        {99.5, 0, 10, 10},   // ditto on the far side
    };
    for (const auto& rect : rects) {
        const CapturedImage frame = numbered_frame(100, 80, 1.0);
        EXPECT_FALSE(crop_capture_outcome(frame, rect));
        const CapturedImage result = crop_or_whole(frame, rect);
        EXPECT_EQ(result.logical_rect, (LogicalRect{0, 0, 100, 80}));
        EXPECT_FALSE(result.crop_rect);
        // With no crop, the logical rect is the full frame and the pixels match the frame's.
        EXPECT_EQ(result.image, frame.image);
    }
}

// At scale 2 the logical crop {4, 2, 8, 6} becomes the pixel crop {8, 4, 16, 12}. The first cut
// pixel reads red 8, the source column, and the frame's monitors are carried over unchanged.
TEST(CaptureCrop, CropKeepsTheFramesMonitors) {
    CapturedImage frame = numbered_frame(64, 32, 2.0);
    const CapturedImage result = crop_or_whole(frame, {4, 2, 8, 6});
    EXPECT_EQ(result.logical_rect, (LogicalRect{4, 2, 8, 6}));
    EXPECT_EQ(result.crop_rect, (LogicalRect{8, 4, 16, 12}));
    EXPECT_EQ(result.monitors, frame.monitors);
    EXPECT_EQ(result.image.width, 16u);
    EXPECT_EQ(result.image.pixel(0, 0)[0], 8);
}

}  // namespace
}  // namespace vindara
