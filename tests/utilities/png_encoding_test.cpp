#include "utilities/png_encoding.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/test_images.h"
#include "utilities/image_encoding.h"
#include "utilities/png_decoding.h"

namespace vindara {
namespace {

using testing::png_chunk_types;
using testing::sample_image;

TEST(PngEncoding, RoundTripsLosslesslyWithOnlyCriticalChunks) {
    struct Case {
        std::uint32_t width;
        std::uint32_t height;
    };
    // One pixel; an odd size in one band; a size that spans several bands
    // (and so several threads and a joined zlib stream); one long row; one
    // column; rows that end just after, exactly at and just before a
    // sixteen-byte step of the vector filters.
    const Case cases[] = {{1, 1},    {257, 131}, {2000, 700}, {3, 5000}, {4097, 1},
                          {1, 3000}, {5, 40},    {6, 40},     {7, 40}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const RgbaImage image = sample_image(c.width, c.height, c.width);
        const auto png = encode_capture_image(image, ImageFormat::Png);
        ASSERT_TRUE(png.has_value());
        const auto decoded = decode_png(*png);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_TRUE(*decoded == image);

        const auto types = png_chunk_types(*png);
        ASSERT_GE(types.size(), 3u);
        EXPECT_EQ(types.front(), "IHDR");
        EXPECT_EQ(types.back(), "IEND");
        for (std::size_t i = 1; i + 1 < types.size(); ++i) EXPECT_EQ(types[i], "IDAT");

        // Colour type 6 (RGBA), 8 bits, no interlace.
        EXPECT_EQ((*png)[24], 8);
        EXPECT_EQ((*png)[25], 6);
        EXPECT_EQ((*png)[28], 0);
    }
}

TEST(PngEncoding, RowsRepeatingTheOneAboveStillDecodeExactly) {
    // Flat screens make most rows copies of the previous one; the fast path
    // for them must not drift from the real filter.
    RgbaImage image(64, 300);
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x) {
            std::uint8_t* p = image.pixel(x, y);
            const std::uint8_t v = static_cast<std::uint8_t>((y / 50) * 40 + x);
            p[0] = v;
            p[1] = static_cast<std::uint8_t>(255 - v);
            p[2] = 7;
            p[3] = static_cast<std::uint8_t>(y % 2 ? 255 : 128);
        }
    const auto png = encode_png(image);
    ASSERT_TRUE(png.has_value());
    const auto decoded = decode_png(*png);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(*decoded == image);
}

TEST(PngEncoding, IsTheSameBytesWhateverTheThreadsDo) {
    const RgbaImage image = sample_image(1500, 900, 9);
    const auto first = encode_png(image);
    const auto second = encode_png(image);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(*first == *second);
}

// Decoders may stop once they have every row and never look at the stream's
// checksum, so the joined deflate bands are inflated here in full: zlib
// checks the Adler-32 of the whole, and each row must be one filter byte
// followed by the row's bytes.
TEST(PngEncoding, IdatHoldsOneZlibStreamWithAValidChecksum) {
    const struct {
        std::uint32_t width, height;
    } cases[] = {{1, 1}, {3, 5000}, {2000, 700}, {4097, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const auto png = encode_png(sample_image(c.width, c.height, 3));
        ASSERT_TRUE(png.has_value());
        std::vector<std::uint8_t> stream;
        for (std::size_t at = 8; at + 12 <= png->size();) {
            const std::size_t length = (std::size_t{(*png)[at]} << 24) |
                                       (std::size_t{(*png)[at + 1]} << 16) |
                                       (std::size_t{(*png)[at + 2]} << 8) | (*png)[at + 3];
            if (std::memcmp(png->data() + at + 4, "IDAT", 4) == 0)
                stream.insert(stream.end(), png->begin() + at + 8, png->begin() + at + 8 + length);
            at += 12 + length;
        }
        const std::size_t line = std::size_t{c.width} * 4 + 1;
        std::vector<std::uint8_t> raw(line * c.height + 1);
        uLongf produced = raw.size();
        ASSERT_EQ(uncompress(raw.data(), &produced, stream.data(), stream.size()), Z_OK);
        ASSERT_EQ(produced, line * c.height);
        for (std::uint32_t y = 0; y < c.height; ++y) EXPECT_LE(raw[y * line], 4) << "row " << y;
    }
}

}  // namespace
}  // namespace vindara
