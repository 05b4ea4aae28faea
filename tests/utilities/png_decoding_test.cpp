/*
 * Checks that decode_png accepts a freshly encoded image and returns no value for empty, foreign,
 * cut-off, corrupt or oversized input.
 */
#include "utilities/png_decoding.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstddef>

#include "support/test_images.h"
#include "utilities/image_encoding.h"
#include "utilities/png_encoding.h"

namespace vindara {
namespace {

using testing::sample_image;

TEST(PngDecoding, RefusesDamagedOrOversizedFiles) {
    const ImageBytes good = encode_png(sample_image(16, 16, 7)).value();
    ASSERT_TRUE(decode_png(good).has_value());

    ImageBytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    ImageBytes bad_crc = good;
    bad_crc[29] ^= 0x01;  // inside the IHDR's CRC
    // A header claiming 20000 x 20000 pixels, with a CRC that matches it.
    ImageBytes oversized = good;
    // PNG stores width and height big-endian at bytes 16 to 23, after the 8-byte signature and the
    // IHDR's length and type.
    for (int i = 0; i < 2; ++i) {
        const std::uint32_t side = 20000;
        for (int k = 0; k < 4; ++k)
            oversized[16 + 4 * i + k] = static_cast<std::uint8_t>(side >> (24 - 8 * k));
    }
    // The CRC covers the chunk type and its 13 data bytes, 17 bytes from offset 12, and is stored
    // at bytes 29 to 32.
    const uLong crc = crc32_z(0, oversized.data() + 12, 17);
    for (int k = 0; k < 4; ++k) oversized[29 + k] = static_cast<std::uint8_t>(crc >> (24 - 8 * k));

    struct Case {
        const char* name;
        ImageBytes bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"not a png", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0}},
        {"truncated", truncated},
        {"bad crc", bad_crc},
        {"oversized", oversized},
    };
    for (const auto& c : cases) EXPECT_FALSE(decode_png(c.bytes).has_value()) << c.name;
}

}  // namespace
}  // namespace vindara
