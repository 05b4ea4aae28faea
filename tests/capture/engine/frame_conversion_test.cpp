/*
 * Tests convert_frame_to_rgba and the helpers around it, which turn raw frame bytes in packed
 * RGB-family layouts and 4:2:0 YUV layouts (NV12, NV21, I420) into RGBA images. Small hand-built
 * frames pin where each channel lands and the limited-range BT.601 colours. A table of sizes pins
 * which dimensions and byte counts are accepted, and byte counts are checked against wrapping.
 * Random and value-sweeping frames compare the fast converters bit for bit with the reference::
 * forms. The mapping from SPA format numbers onto PixelFormat and the appended format names are
 * checked as well.
 */
#include "capture/engine/frame_conversion.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace vindara {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Pixel = std::array<std::uint8_t, 4>;

// Copies the four RGBA bytes at (x, y) into an array, so pixels compare with == and print on
// failure.
Pixel pixel_at(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = image.pixel(x, y);
    return {p[0], p[1], p[2], p[3]};
}

// A fixed seed makes every frame reproducible; each byte is the low eight bits of one 32-bit draw.
Bytes random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

// 2x2 frame: Y everywhere, one chroma pair.
Bytes nv12_block(std::uint8_t y, std::uint8_t u, std::uint8_t v) {
    // NV12 for 2x2 is four luma bytes and then one interleaved U,V pair; the same six bytes are
    // also a valid I420 frame, since each chroma plane then holds one byte.
    return {y, y, y, y, u, v};
}

TEST(FrameConversion, PackedFormatsPlaceEachChannel) {
    struct Case {
        PixelFormat format;
        Bytes bytes;
        Pixel expected;
    };
    // Formats with an X ignore the byte in that position and give alpha 255: Xrgb over {10, 20,
    // 30, 40} skips 10 and reads R=20, G=30, B=40.
    const Case cases[] = {
        {PixelFormat::Bgrx, {10, 20, 30, 40}, {30, 20, 10, 255}},
        {PixelFormat::Rgba, {10, 20, 30, 40}, {10, 20, 30, 40}},
        {PixelFormat::Bgra, {10, 20, 30, 40}, {30, 20, 10, 40}},
        {PixelFormat::Xrgb, {10, 20, 30, 40}, {20, 30, 40, 255}},
        {PixelFormat::Xbgr, {10, 20, 30, 40}, {40, 30, 20, 255}},
        {PixelFormat::Rgb, {10, 20, 30}, {10, 20, 30, 255}},
        {PixelFormat::Bgr, {10, 20, 30}, {30, 20, 10, 255}},
    };
    for (const auto& c : cases) {
        auto image = convert_frame_to_rgba(c.format, c.bytes, 1, 1);
        ASSERT_TRUE(image) << pixel_format_name(c.format);
        EXPECT_EQ(image->width, 1u);
        EXPECT_EQ(pixel_at(*image, 0, 0), c.expected) << pixel_format_name(c.format);
    }
}

TEST(FrameConversion, YuvFollowsLimitedRangeBt601) {
    struct Case {
        std::uint8_t y, u, v;
        Pixel expected;
    };
    // Luma 16 is black and 235 is white, values outside that range clamp, and neutral chroma (128)
    // gives grey: (126 - 16) x 255 / 219 = 128.08, so luma 126 gives 128.
    const Case cases[] = {
        {16, 128, 128, {0, 0, 0, 255}},
        {0, 128, 128, {0, 0, 0, 255}},  // below 16 clamps before scaling
        {235, 128, 128, {255, 255, 255, 255}},
        {255, 128, 128, {255, 255, 255, 255}},
        {81, 90, 240, {254, 0, 0, 255}},  // studio red: 254.44, -0.48, -0.97
        {126, 128, 128, {128, 128, 128, 255}},
    };
    for (const auto& c : cases) {
        // 4:2:0 needs even sizes, so each case is a 2x2 frame; all four pixels share the one
        // chroma pair and must come out equal.
        auto image = convert_frame_to_rgba(PixelFormat::Nv12, nv12_block(c.y, c.u, c.v), 2, 2);
        ASSERT_TRUE(image);
        for (std::uint32_t y = 0; y < 2; ++y) {
            for (std::uint32_t x = 0; x < 2; ++x) {
                EXPECT_EQ(pixel_at(*image, x, y), c.expected)
                    << int(c.y) << "," << int(c.u) << "," << int(c.v);
            }
        }
        // The planar layout of the same block gives the same colours.
        const Bytes i420 = {c.y, c.y, c.y, c.y, c.u, c.v};
        auto planar = convert_frame_to_rgba(PixelFormat::I420, i420, 2, 2);
        ASSERT_TRUE(planar);
        // The I420 buffer is byte for byte the NV12 one, because a single U and a single V read
        // the same whether interleaved or planar.
        EXPECT_EQ(*planar, *image);
    }
}

TEST(FrameConversion, Nv21IsNv12WithSwappedChroma) {
    const std::uint32_t w = 6, h = 4;
    // A 6x4 NV12 frame is 24 luma bytes plus 12 chroma bytes, 36 = 6 x 4 x 3 / 2.
    Bytes nv12 = random_bytes(w * h * 3 / 2, 7);
    Bytes nv21 = nv12;
    // Starting after the luma plane, each U,V pair is swapped into V,U, which is how NV21 stores
    // chroma.
    for (std::size_t i = w * h; i + 1 < nv21.size(); i += 2) std::swap(nv21[i], nv21[i + 1]);
    auto a = convert_frame_to_rgba(PixelFormat::Nv12, nv12, w, h);
    auto b = convert_frame_to_rgba(PixelFormat::Nv21, nv21, w, h);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
}

TEST(FrameConversion, RejectsUnusableFrames) {
    struct Case {
        PixelFormat format;
        std::uint32_t width, height;
        std::size_t size;
        bool accepted;
    };
    // 4:2:0 formats need even width and height; packed ones need width x height x bytes per pixel:
    // 4x2 Bgrx needs 32, so 31 is rejected, and 4x2 Rgb needs 24, so 23 is; 4x2 NV12 or I420 needs
    // 8 luma plus 4 chroma bytes, 12.
    const Case cases[] = {
        {PixelFormat::Bgrx, 0, 2, 64, false},
        {PixelFormat::Bgrx, 2, 0, 64, false},
        {PixelFormat::Nv12, 3, 2, 64, false},  // odd width
        {PixelFormat::Nv21, 2, 3, 64, false},  // odd height
        {PixelFormat::I420, 3, 2, 64, false},
        {PixelFormat::Bgrx, 3, 2, 24, true},  // odd sizes are fine when packed
        {PixelFormat::Bgrx, 4, 2, 31, false},
        {PixelFormat::Bgrx, 4, 2, 32, true},
        {PixelFormat::Bgrx, 4, 2, 33, true},  // extra bytes ignored
        {PixelFormat::Rgb, 4, 2, 23, false},
        {PixelFormat::Nv12, 4, 2, 11, false},
        {PixelFormat::Nv12, 4, 2, 12, true},
        {PixelFormat::I420, 4, 2, 11, false},
        {PixelFormat::I420, 4, 2, 12, true},
    };
    for (const auto& c : cases) {
        // The fill value does not matter; only the size decides acceptance.
        Bytes bytes(c.size, 100);
        auto image = convert_frame_to_rgba(c.format, bytes, c.width, c.height);
        EXPECT_EQ(image.has_value(), c.accepted)
            << pixel_format_name(c.format) << " " << c.width << "x" << c.height << " " << c.size;
        if (image) {
            EXPECT_EQ(image->width, c.width);
            // The output is always four bytes per pixel, counted in size_t so that large frames do
            // not overflow.
            EXPECT_EQ(image->pixels.size(), std::size_t{c.width} * c.height * 4);
        }
    }
}

TEST(FrameConversion, ByteCountsDoNotWrapForHugeSizes) {
    // 65536 x 65536 needs 16 GiB of BGRx: a 32-bit count would wrap to 0.
    Bytes bytes(64, 0);
    // 64 bytes is far below what 65536 x 65536 needs; a count that wrapped to 0 would let this
    // frame through.
    EXPECT_FALSE(convert_frame_to_rgba(PixelFormat::Bgrx, bytes, 65536, 65536));
    // I420 is one full-size luma plane plus two chroma planes a quarter of its size each.
    EXPECT_EQ(pixel_format_bytes_needed(PixelFormat::I420, 65536, 65536),
              65536ull * 65536 + 2 * (65536ull * 65536 / 4));
}

TEST(FrameConversion, SpaFormatsMapOntoLayouts) {
    struct Case {
        std::uint32_t spa;
        std::optional<PixelFormat> format;
    };
    const Case cases[] = {
        {2, PixelFormat::I420},  {8, PixelFormat::Bgrx},  {9, PixelFormat::Xrgb},
        {10, PixelFormat::Xbgr}, {11, PixelFormat::Rgba}, {12, PixelFormat::Bgra},
        {15, PixelFormat::Rgb},  {16, PixelFormat::Bgr},  {23, PixelFormat::Nv12},
        {24, PixelFormat::Nv21}, {7, std::nullopt},       {0, std::nullopt},
        {1, std::nullopt},       {3, std::nullopt},       {25, std::nullopt},
    };
    // Numbers outside the table, such as 0, 1, 3, 7 and 25, must give no format, so such a stream
    // is not converted.
    for (const auto& c : cases) EXPECT_EQ(pixel_format_from_spa(c.spa), c.format) << c.spa;

    std::string text;
    // The writer appends with no separator, so two calls give the names run together.
    write_pixel_format_name(PixelFormat::Nv21, text);
    write_pixel_format_name(PixelFormat::Bgrx, text);
    EXPECT_EQ(text, "Nv21Bgrx");
}

// The fast converters work in bands, vectors of sixteen, eight and four
// pixels and scalar tails; every width below exercises a different mix of
// them, and the large frame crosses band edges.
TEST(FrameConversion, FastFormsMatchThePlainFormsBitForBit) {
    // The buffer holds w x h x 4 bytes, enough for the largest packed layout and for the smaller
    // YUV ones, so every converter reads the same bytes; taken largest first, width 30 is 16+8+4
    // with a 2-pixel tail, and 46 is 2x16+8+4+2.
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {
        {2, 2}, {6, 2}, {8, 4}, {18, 6}, {30, 4}, {34, 10}, {46, 2}, {1026, 520}};
    for (const auto& [w, h] : sizes) {
        const Bytes bytes = random_bytes(std::size_t{w} * h * 4, w * 31 + h);
        for (auto format :
             {PixelFormat::Rgb, PixelFormat::Bgr, PixelFormat::Rgba, PixelFormat::Bgra,
              PixelFormat::Bgrx, PixelFormat::Xrgb, PixelFormat::Xbgr}) {
            // Every format listed is packed, so packed_layout gives a layout for each of them.
            EXPECT_EQ(convert_packed_to_rgba(bytes, w, h, *packed_layout(format)),
                      reference::convert_packed_to_rgba(bytes, w, h, *packed_layout(format)))
                << pixel_format_name(format) << " " << w << "x" << h;
        }
        // Both values of the flag are checked, each against the reference form with the same flag.
        EXPECT_EQ(convert_nv12_to_rgba(bytes, w, h, false),
                  reference::convert_nv12_to_rgba(bytes, w, h, false))
            << w << "x" << h;
        EXPECT_EQ(convert_nv12_to_rgba(bytes, w, h, true),
                  reference::convert_nv12_to_rgba(bytes, w, h, true))
            << w << "x" << h;
        EXPECT_EQ(convert_i420_to_rgba(bytes, w, h), reference::convert_i420_to_rgba(bytes, w, h))
            << w << "x" << h;
    }
}

// Packed frames have no size constraint: odd sizes, one row, one column.
TEST(FrameConversion, PackedOddSizesMatchThePlainForms) {
    // Widths of 1 and single rows such as 4099 x 1 leave almost all of the work to scalar tails or
    // a single row.
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1, 1}, {7, 3},    {13, 1},
                                                             {1, 9}, {4099, 1}, {333, 77}};
    for (const auto& [w, h] : sizes) {
        const Bytes bytes = random_bytes(std::size_t{w} * h * 4, w * 7 + h);
        // These go through convert_frame_to_rgba, so the size checks apply as well as the
        // conversion.
        for (auto format : {PixelFormat::Bgr, PixelFormat::Bgra, PixelFormat::Bgrx}) {
            const auto converted = convert_frame_to_rgba(format, bytes, w, h);
            ASSERT_TRUE(converted.has_value());
            EXPECT_EQ(*converted,
                      reference::convert_packed_to_rgba(bytes, w, h, *packed_layout(format)))
                << pixel_format_name(format) << " " << w << "x" << h;
        }
    }
}

// Rounding and clamping are where a vectorised form drifts: walk every luma
// value against a dense grid of chroma pairs.
TEST(FrameConversion, FastYuvMatchesPlainFormOverTheValueSpace) {
    // Luma is (x/2 + y) & 0xFF, so each pair of pixels shares one value, and across 1024 rows
    // every luma value meets many chroma pairs.
    const std::uint32_t w = 512, h = 1024;  // 256 luma values x 2, 512 chroma rows of pairs
    Bytes nv12(std::size_t{w} * h * 3 / 2);
    for (std::uint32_t y = 0; y < h; ++y) {
        // Row 3, column 10 gets luma 10/2 + 3 = 8.
        for (std::uint32_t x = 0; x < w; ++x) nv12[std::size_t{y} * w + x] = (x / 2 + y) & 0xFF;
    }
    std::size_t i = std::size_t{w} * h;
    // U steps by 3 per pair and V by 1, with V shifted by another 3 every 86 pairs, both wrapping
    // at 256: pair 86 gives U = 258 mod 256 = 2 and V = 3 + 86 = 89.
    for (std::uint32_t k = 0; i + 1 < nv12.size(); ++k, i += 2) {
        nv12[i] = static_cast<std::uint8_t>(k * 3);
        nv12[i + 1] = static_cast<std::uint8_t>((k / 86) * 3 + k);
    }
    EXPECT_EQ(convert_nv12_to_rgba(nv12, w, h, false),
              reference::convert_nv12_to_rgba(nv12, w, h, false));
    // The same buffer, read as I420, has its chroma section taken as a U plane followed by a V
    // plane, so the planar path sees the same value space.
    EXPECT_EQ(convert_i420_to_rgba(nv12, w, h), reference::convert_i420_to_rgba(nv12, w, h));
}

}  // namespace
}  // namespace vindara
