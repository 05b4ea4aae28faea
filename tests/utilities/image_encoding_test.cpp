/*
 * Tests the capture encoders by decoding their output with libjpeg and libtiff and comparing the
 * headers and pixels against what is expected. decode_jpeg reads the header fields, the
 * quantisation tables and the RGB scanlines into an RgbaImage. It installs a setjmp/longjmp error
 * handler, so a libjpeg error returns false instead of ending the process. scaled_at_82 recomputes
 * the standard tables at quality 82, which lets the JPEG test check the encoder's quality setting
 * exactly. The flattening tests pin the colour and alpha produced when translucent pixels are laid
 * over white.
 */
#include "utilities/image_encoding.h"

#include <gtest/gtest.h>

// clang-format off
#include <cstdio>
#include <csetjmp>
#include <jpeglib.h>
#include <tiffio.h>
// clang-format on

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "support/temp_home.h"
#include "support/test_images.h"

namespace vindara {
namespace {

using testing::sample_image;

// One-pixel image with the given channels, for checking the flattening formula pixel by pixel.
RgbaImage one_pixel(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    RgbaImage image(1, 1);
    image.pixels = {r, g, b, a};
    return image;
}

TEST(ImageEncoding, RejectsImagesTheEncodersCannotTake) {
    // A 4x4 image needs 64 bytes; 10 bytes do not match its size.
    RgbaImage mismatched(4, 4);
    mismatched.pixels.resize(10);
    // 70000 pixels is more than a JPEG's 16-bit width field can hold, but within what PNG takes.
    RgbaImage too_wide_for_jpeg(70000, 1);
    struct Case {
        const char* name;
        RgbaImage image;
        ImageFormat format;
    };
    const Case cases[] = {
        {"empty png", RgbaImage(), ImageFormat::Png},
        {"empty jpeg", RgbaImage(), ImageFormat::Jpeg},
        {"zero height", RgbaImage(10, 0), ImageFormat::Png},
        {"short buffer png", mismatched, ImageFormat::Png},
        {"short buffer jpeg", mismatched, ImageFormat::Jpeg},
        {"wider than jpeg allows", too_wide_for_jpeg, ImageFormat::Jpeg},
    };
    for (const auto& c : cases) EXPECT_FALSE(encode_capture_image(c.image, c.format)) << c.name;
    EXPECT_FALSE(encode_tiff(RgbaImage()));
    EXPECT_TRUE(encode_capture_image(too_wide_for_jpeg, ImageFormat::Png))
        << "PNG takes that width";
}

// ---- Flattening ------------------------------------------------------------------

TEST(FlattenOntoWhite, FollowsTheSinglePrecisionFormula) {
    struct Case {
        std::uint8_t c;
        std::uint8_t a;
        std::uint8_t expected;
        std::uint8_t expected_alpha;  // (1 + A) - A falls just short of 1 for some A
    };
    // Each case sets all three colour channels to c. The colour matches c·a/255 + (255 − a),
    // rounded: c = 128, a = 128 gives 64.3 + 127 ≈ 191; c = 100, a = 200 gives 78.4 + 55 ≈ 133.
    const Case cases[] = {
        {0, 128, 127, 254}, {0, 1, 254, 255},     {0, 254, 0, 255},     {128, 128, 191, 254},
        {0, 0, 255, 255},   {200, 0, 255, 255},   {0, 255, 0, 255},     {77, 255, 77, 255},
        {255, 1, 255, 255}, {255, 254, 255, 255}, {255, 128, 255, 254}, {100, 200, 133, 254},
    };
    for (const auto& c : cases) {
        const RgbaImage flat = flatten_onto_white(one_pixel(c.c, c.c, c.c, c.a));
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_EQ(flat.pixels[channel], c.expected)
                << "c=" << int(c.c) << " a=" << int(c.a) << " channel " << channel;
        EXPECT_EQ(flat.pixels[3], c.expected_alpha) << "a=" << int(c.a);
    }
}

TEST(FlattenOntoWhite, KeepsOpaqueColoursAndWhitensTransparentOnes) {
    // Row 0 holds opaque pixels, row 1 fully transparent ones, across all 256 values.
    RgbaImage image(256, 2);
    for (std::uint32_t x = 0; x < 256; ++x) {
        std::uint8_t* opaque = image.pixel(x, 0);
        opaque[0] = static_cast<std::uint8_t>(x);
        opaque[1] = static_cast<std::uint8_t>(255 - x);
        // XOR with a constant gives blue a different value from red and green in each column.
        opaque[2] = static_cast<std::uint8_t>(x ^ 0x5a);
        opaque[3] = 255;
        std::uint8_t* clear = image.pixel(x, 1);
        clear[0] = clear[1] = clear[2] = static_cast<std::uint8_t>(x);
        clear[3] = 0;
    }
    const RgbaImage flat = flatten_onto_white(image);
    for (std::uint32_t x = 0; x < 256; ++x) {
        // Opaque pixels must come through byte for byte, alpha included.
        EXPECT_EQ(0, std::memcmp(flat.pixel(x, 0), image.pixel(x, 0), 4)) << x;
        const std::uint8_t* white = flat.pixel(x, 1);
        EXPECT_EQ(white[0], 255);
        EXPECT_EQ(white[1], 255);
        EXPECT_EQ(white[2], 255);
        EXPECT_EQ(white[3], 255);
    }
}

// ---- JPEG ----------------------------------------------------------------------

struct DecodedJpeg {
    int components = 0;
    // Defaults to true, so a header that was never read cannot pass the baseline check.
    bool progressive = true;
    bool jfif = false;
    int sampling[3][2] = {};
    std::vector<std::uint16_t> luma_table;
    std::vector<std::uint16_t> chroma_table;
    RgbaImage image;  // alpha 255
};

// manager is the first member, so libjpeg's err pointer also points at the whole JpegTrap, and the
// handler can cast back to it to reach jump.
struct JpegTrap {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

bool decode_jpeg(const ImageBytes& bytes, DecodedJpeg& out) {
    jpeg_decompress_struct info;
    JpegTrap trap;
    info.err = jpeg_std_error(&trap.manager);
    // Replaces libjpeg's default error exit, which ends the process, with a jump back into
    // decode_jpeg.
    trap.manager.error_exit = [](j_common_ptr common) {
        std::longjmp(reinterpret_cast<JpegTrap*>(common->err)->jump, 1);
    };
    // setjmp returns nonzero only when the handler jumps back here; the decompressor is then
    // destroyed and the decode reports failure.
    if (setjmp(trap.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), bytes.size());
    jpeg_read_header(&info, TRUE);
    out.components = info.num_components;
    out.progressive = info.progressive_mode;
    out.jfif = info.saw_JFIF_marker;
    // Capped at 3 because sampling has room for only three components.
    for (int i = 0; i < info.num_components && i < 3; ++i) {
        out.sampling[i][0] = info.comp_info[i].h_samp_factor;
        out.sampling[i][1] = info.comp_info[i].v_samp_factor;
    }
    for (int slot = 0; slot < 2; ++slot) {
        auto& table = slot == 0 ? out.luma_table : out.chroma_table;
        // Slot 0 holds the luma table and slot 1 the chroma table; a slot the file does not define
        // stays empty.
        if (!info.quant_tbl_ptrs[slot]) continue;
        // Stored in zig-zag order in the file, in natural order here.
        table.assign(info.quant_tbl_ptrs[slot]->quantval, info.quant_tbl_ptrs[slot]->quantval + 64);
    }
    // Asks libjpeg for RGB output whatever colour space the file stores.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    out.image = RgbaImage(info.output_width, info.output_height);
    std::vector<std::uint8_t> row(info.output_width * 3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[] = {row.data()};
        // The row is read before jpeg_read_scanlines advances output_scanline.
        const std::uint32_t y = info.output_scanline;
        jpeg_read_scanlines(&info, rows, 1);
        for (std::uint32_t x = 0; x < info.output_width; ++x) {
            std::uint8_t* p = out.image.pixel(x, y);
            std::memcpy(p, row.data() + x * 3, 3);
            p[3] = 255;
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// The standard tables of the JPEG specification, natural order.
constexpr std::uint16_t kStandardLuma[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::uint16_t kStandardChroma[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Quality 82 scales the tables to 200 − 2·82 = 36 percent, rounded and clamped to 1..255. For
// example, the luma entry 16 becomes (576 + 50)/100 = 6.
std::vector<std::uint16_t> scaled_at_82(const std::uint16_t (&table)[64]) {
    std::vector<std::uint16_t> scaled;
    for (std::uint16_t entry : table)
        scaled.push_back(static_cast<std::uint16_t>(std::clamp((entry * 36 + 50) / 100, 1, 255)));
    return scaled;
}

TEST(JpegEncoding, IsBaselineQuality82WithoutChromaSubsampling) {
    // Odd dimensions, so the edge blocks are only partly filled.
    const RgbaImage image = sample_image(301, 203, 4);
    const auto jpeg = encode_capture_image(image, ImageFormat::Jpeg);
    ASSERT_TRUE(jpeg.has_value());
    DecodedJpeg decoded;
    ASSERT_TRUE(decode_jpeg(*jpeg, decoded));
    EXPECT_TRUE(decoded.jfif);
    EXPECT_FALSE(decoded.progressive);
    ASSERT_EQ(decoded.components, 3);
    // A sampling factor of 1 in both directions for every component means no chroma subsampling.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(decoded.sampling[i][0], 1) << "component " << i;
        EXPECT_EQ(decoded.sampling[i][1], 1) << "component " << i;
    }
    EXPECT_EQ(decoded.luma_table, scaled_at_82(kStandardLuma));
    EXPECT_EQ(decoded.chroma_table, scaled_at_82(kStandardChroma));
    EXPECT_EQ(decoded.image.width, image.width);
    EXPECT_EQ(decoded.image.height, image.height);
}

TEST(JpegEncoding, ShowsTranslucentPixelsOverWhite) {
    // Flat areas survive JPEG almost exactly, so the decoded colour shows
    // what was composited: half-transparent black is mid grey, a fully
    // transparent red is white, opaque blue stays blue.
    struct Case {
        std::uint8_t r, g, b, a;
        int expected_r, expected_g, expected_b;
    };
    const Case cases[] = {
        {0, 0, 0, 128, 127, 127, 127},
        {255, 0, 0, 0, 255, 255, 255},
        {0, 0, 255, 255, 0, 0, 255},
    };
    for (const auto& c : cases) {
        RgbaImage image(32, 32);
        for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
            image.pixels[i] = c.r;
            image.pixels[i + 1] = c.g;
            image.pixels[i + 2] = c.b;
            image.pixels[i + 3] = c.a;
        }
        // Flattening is expected to happen inside encode_jpeg, with no separate step by the
        // caller.
        const auto jpeg = encode_jpeg(image);
        ASSERT_TRUE(jpeg.has_value());
        DecodedJpeg decoded;
        ASSERT_TRUE(decode_jpeg(*jpeg, decoded));
        // The centre pixel lies far from the edges of the 32x32 image; a tolerance of 3 covers
        // JPEG rounding.
        const std::uint8_t* p = decoded.image.pixel(16, 16);
        EXPECT_NEAR(p[0], c.expected_r, 3);
        EXPECT_NEAR(p[1], c.expected_g, 3);
        EXPECT_NEAR(p[2], c.expected_b, 3);
    }
}

// ---- TIFF ----------------------------------------------------------------------

TEST(TiffEncoding, HoldsTheStraightRgbaPixels) {
    testing::TempHome home;
    const RgbaImage image = sample_image(123, 77, 3);
    const auto tiff = encode_tiff(image);
    ASSERT_TRUE(tiff.has_value());
    const auto path = home.root() / "image.tiff";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(tiff->data()),
               static_cast<std::streamsize>(tiff->size()));

    // libtiff reads from a path, so the encoded bytes are written to a file first.
    TIFF* t = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(t, nullptr);
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 0, samples = 0, extra_count = 0;
    std::uint16_t* extra = nullptr;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    // EXTRASAMPLES gives a count and a pointer into memory held by the TIFF handle; extra is read
    // before TIFFClose.
    TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
    EXPECT_EQ(width, image.width);
    EXPECT_EQ(height, image.height);
    EXPECT_EQ(bits, 8);
    EXPECT_EQ(samples, 4);
    ASSERT_EQ(extra_count, 1);
    // Unassociated alpha means the colours are stored straight, without alpha multiplied in.
    EXPECT_EQ(extra[0], EXTRASAMPLE_UNASSALPHA);
    RgbaImage decoded(width, height);
    for (std::uint32_t y = 0; y < height; ++y)
        ASSERT_EQ(TIFFReadScanline(t, decoded.pixel(0, y), y, 0), 1);
    TIFFClose(t);
    EXPECT_TRUE(decoded == image);
}

}  // namespace
}  // namespace vindara
