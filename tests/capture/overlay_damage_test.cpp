// What the overlay repaints and how it cuts that into uploads, without a
// display.
#include "capture/overlay_damage.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>

namespace vindara {

// GoogleTest finds PrintTo by argument-dependent lookup, so it must sit in PixelBox's namespace to
// print boxes in failure messages.
void PrintTo(const PixelBox& box, std::ostream* out) {
    *out << "(" << box.x << ", " << box.y << ", " << box.width << " x " << box.height << ")";
}

namespace {

TEST(OverlayDamageTest, DeviceBoxRoundsOutwardsAndClipsToTheWindow) {
    struct Case {
        const char* label;
        LogicalRect rect;
        int scale;
        std::optional<PixelBox> box;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The logical rect is scaled, its start rounded down and its end rounded up, then clipped to
    // the 100 x 100 window. For example, 10.5 to 11.5 becomes 10 to 12, and 95 to 105 is clipped
    // to 95 to 100.
    const Case cases[] = {
        {"whole pixels", {10, 20, 30, 40}, 1, PixelBox{10, 20, 30, 40}},
        {"fractions round outwards", {10.5, 20.25, 1, 1}, 1, PixelBox{10, 20, 2, 2}},
        {"scaled", {10, 20, 30, 25}, 2, PixelBox{20, 40, 60, 50}},
        {"half pixels land on device pixels", {0.5, 0.5, 1, 1}, 2, PixelBox{1, 1, 2, 2}},
        {"clipped at the top left", {-5, -5, 10, 10}, 1, PixelBox{0, 0, 5, 5}},
        {"clipped at the bottom right", {95, 95, 10, 10}, 1, PixelBox{95, 95, 5, 5}},
        {"outside", {200, 10, 10, 10}, 1, std::nullopt},
        {"empty", {10, 10, 0, 10}, 1, std::nullopt},
        {"not a number", {nan, 10, 10, 10}, 1, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(device_box(c.rect, c.scale, 100, 100), c.box) << c.label;
}

TEST(OverlayDamageTest, MovedDamageCoversBothPlacesAndSplitsAfterAJump) {
    struct Case {
        const char* label;
        std::optional<PixelBox> before, after;
        std::vector<PixelBox> damage;
    };
    const PixelBox small{10, 10, 50, 40};
    // An unchanged box needs no damage. A box that appears or disappears damages only where it is.
    const Case cases[] = {
        {"unchanged", small, small, {}},
        {"nothing before or after", std::nullopt, std::nullopt, {}},
        {"appears", std::nullopt, small, {small}},
        {"disappears", small, std::nullopt, {small}},
        {"grows", small, PixelBox{10, 10, 60, 45}, {PixelBox{10, 10, 60, 45}}},
        {"moves a little", small, PixelBox{15, 12, 50, 40}, {PixelBox{10, 10, 55, 42}}},
        {"jumps far", small, PixelBox{500, 400, 50, 40}, {small, PixelBox{500, 400, 50, 40}}},
    };
    for (const Case& c : cases) EXPECT_EQ(moved_damage(c.before, c.after), c.damage) << c.label;
}

TEST(OverlayDamageTest, UploadBandsCoverTheBoxInRowsThatFit) {
    // 100 pixels a row is 400 bytes: three rows fit in 1200 bytes.
    EXPECT_EQ(upload_bands({5, 7, 100, 8}, 1200),
              (std::vector<PixelBox>{{5, 7, 100, 3}, {5, 10, 100, 3}, {5, 13, 100, 2}}));
    EXPECT_EQ(upload_bands({0, 0, 100, 2}, 1 << 20), (std::vector<PixelBox>{{0, 0, 100, 2}}));
    // A row larger than the limit still goes, alone.
    EXPECT_EQ(upload_bands({0, 0, 1000, 2}, 100),
              (std::vector<PixelBox>{{0, 0, 1000, 1}, {0, 1, 1000, 1}}));
    EXPECT_TRUE(upload_bands({0, 0, 0, 10}, 1200).empty());
}

TEST(OverlayDamageTest, OnlyVisualsWithCairosPixelLayoutAreDrawnDirectly) {
    // Each case changes one thing in this usual visual. Only the two layouts Cairo draws directly
    // are accepted, and anything else is Unsupported.
    const WindowVisual usual{24, 32, true, 0xff0000, 0x00ff00, 0x0000ff, true};
    struct Case {
        const char* label;
        WindowVisual visual;
        WindowPixels pixels;
    };
    // The lambda copies the usual visual and applies one change, so each case differs from it in a
    // single field.
    auto with = [&](auto change) {
        WindowVisual v = usual;
        change(v);
        return v;
    };
    const Case cases[] = {
        {"24-bit", usual, WindowPixels::Xrgb32},
        {"32-bit with alpha", with([](WindowVisual& v) { v.depth = 32; }), WindowPixels::Argb32},
        {"16-bit", with([](WindowVisual& v) { v.depth = 16, v.bits_per_pixel = 16; }),
         WindowPixels::Unsupported},
        {"24 bits packed in three bytes", with([](WindowVisual& v) { v.bits_per_pixel = 24; }),
         WindowPixels::Unsupported},
        {"blue and red swapped", with([](WindowVisual& v) { std::swap(v.red_mask, v.blue_mask); }),
         WindowPixels::Unsupported},
        {"pseudo colour", with([](WindowVisual& v) { v.true_colour = false; }),
         WindowPixels::Unsupported},
        {"big-endian server", with([](WindowVisual& v) { v.least_significant_byte_first = false; }),
         WindowPixels::Unsupported},
    };
    for (const Case& c : cases) EXPECT_EQ(window_pixels(c.visual), c.pixels) << c.label;
}

}  // namespace
}  // namespace vindara
