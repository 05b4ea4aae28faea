/*
 * Checks how KWin screenshot replies become images. decode_kwin_raw_image turns a raw buffer of
 * given width, height, stride and format into straight RGBA, or refuses it as Unsupported.
 * kwin_result_u32 reads a uint32 field from a reply dictionary. read_kwin_screenshot_result uses
 * the reply's type to choose between PNG decoding and raw decoding, and takes the scale from the
 * reply. kwin_capture_outcome turns the result into a capture outcome. Replies are written as
 * GVariant text and parsed as vardicts.
 */
#include "capture/kwin_decode.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "support/test_images.h"
#include "utilities/glib_ptr.h"
#include "utilities/png_encoding.h"

namespace vindara {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Pixel = std::array<std::uint8_t, 4>;

GVariantPtr reply_from(const char* text) {
    GErrorHolder error;
    auto value = GVariantPtr::adopt(
        g_variant_parse(G_VARIANT_TYPE_VARDICT, text, nullptr, nullptr, error.out()));
    EXPECT_TRUE(value) << text << ": " << error.message();
    return value;
}

Pixel first_pixel(const RgbaImage& image) {
    return {image.pixels[0], image.pixels[1], image.pixels[2], image.pixels[3]};
}

struct PixelCase {
    std::uint32_t format;
    Bytes source;
    Pixel expected;
};

TEST(KwinRawDecoder, ConvertsEachLayoutToStraightRgba) {
    const PixelCase cases[] = {
        {4, {10, 20, 30, 99}, {30, 20, 10, 255}},
        {5, {10, 20, 30, 99}, {30, 20, 10, 99}},
        {6, {64, 128, 255, 128}, {255, 255, 128, 128}},
        {6, {64, 128, 255, 0}, {0, 0, 0, 0}},
        {6, {7, 8, 9, 255}, {9, 8, 7, 255}},
        {13, {10, 20, 30}, {10, 20, 30, 255}},
        {16, {10, 20, 30, 99}, {10, 20, 30, 255}},
        {17, {10, 20, 30, 99}, {10, 20, 30, 99}},
        {18, {10, 20, 30, 40}, {64, 128, 191, 40}},
        {18, {200, 1, 2, 0}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        // With a stride equal to the source size, the single row uses every byte.
        const auto stride = static_cast<std::uint32_t>(c.source.size());
        auto image = decode_kwin_raw_image(c.source, 1, 1, stride, c.format);
        ASSERT_TRUE(image) << "format " << c.format;
        EXPECT_EQ(image->width, 1u);
        EXPECT_EQ(image->height, 1u);
        EXPECT_EQ(first_pixel(*image), c.expected) << "format " << c.format;
    }
}

struct RefusalCase {
    const char* what;
    std::uint32_t width, height, stride, format;
    std::size_t byte_count;
};

TEST(KwinRawDecoder, RefusesWhatCannotBeRead) {
    const RefusalCase cases[] = {
        {"format 3", 1, 1, 4, 3, 4},
        {"format 7", 1, 1, 4, 7, 4},
        {"format 19", 1, 1, 4, 19, 4},
        {"width 0", 0, 1, 4, 17, 4},
        {"height 0", 1, 0, 4, 17, 4},
        {"stride below a row", 3, 1, 11, 17, 12},
        {"one byte short of the last row", 3, 2, 12, 13, 20},
        {"empty", 1, 1, 4, 4, 0},
        {"huge height over few bytes", 1, 0xffffffffu, 4, 4, 64},
    };
    for (const auto& c : cases) {
        const Bytes bytes(c.byte_count, 0x55);
        auto image = decode_kwin_raw_image(bytes, c.width, c.height, c.stride, c.format);
        ASSERT_FALSE(image) << c.what;
        EXPECT_EQ(image.error(), CaptureFailure::Unsupported) << c.what;
    }
}

TEST(KwinRawDecoder, SkipsRowPaddingAndTrailingBytes) {
    // RGB888, 3 x 2, rows 12 bytes apart: the last row needs only its 9
    // bytes, and bytes 9 to 11 of the first row are padding.
    Bytes bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 200, 201, 202, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    // 21 bytes is one full stride plus the 9 bytes of the last row.
    auto image = decode_kwin_raw_image(bytes, 3, 2, 12, 13);
    ASSERT_TRUE(image);
    const Bytes expected = {1,  2,  3,  255, 4,  5,  6,  255, 7,  8,  9,  255,
                            10, 11, 12, 255, 13, 14, 15, 255, 16, 17, 18, 255};
    EXPECT_EQ(image->pixels, expected);

    // Exactly height x stride bytes, and more than that, read the same.
    bytes.insert(bytes.end(), {99, 99, 99});
    // After three more bytes there are exactly 24 = 2 * 12. The 50 added next are ignored too.
    EXPECT_EQ(decode_kwin_raw_image(bytes, 3, 2, 12, 13)->pixels, expected);
    bytes.insert(bytes.end(), 50, 77);
    EXPECT_EQ(decode_kwin_raw_image(bytes, 3, 2, 12, 13)->pixels, expected);
    // Unpadded rows.
    const Bytes packed = {1, 2, 3, 4, 5, 6};
    auto tight = decode_kwin_raw_image(packed, 2, 1, 6, 13);
    ASSERT_TRUE(tight);
    EXPECT_EQ(tight->pixels, (Bytes{1, 2, 3, 255, 4, 5, 6, 255}));
}

TEST(KwinReplyFields, OnlyUnsigned32BitValuesCount) {
    const auto reply = reply_from(
        "{'width': <uint32 1921>, 'height': <int32 5>, 'stride': <uint64 7>, 'format': <'6'>}");
    EXPECT_EQ(kwin_result_u32(reply.get(), "width"), 1921u);
    EXPECT_EQ(kwin_result_u32(reply.get(), "height"), std::nullopt);
    EXPECT_EQ(kwin_result_u32(reply.get(), "stride"), std::nullopt);
    EXPECT_EQ(kwin_result_u32(reply.get(), "format"), std::nullopt);
    EXPECT_EQ(kwin_result_u32(reply.get(), "missing"), std::nullopt);
    EXPECT_EQ(kwin_result_u32(nullptr, "width"), std::nullopt);
}

// A 2 x 1 frame in format 17 decodes to exactly its own eight input bytes, which lets tests
// compare pixels to input.
constexpr const char* kRawFields =
    "'width': <uint32 2>, 'height': <uint32 1>, 'stride': <uint32 8>, 'format': <uint32 17>";

TEST(KwinReply, TypeOtherThanLowerCasePngReadsRawPixels) {
    const Bytes bytes = {1, 2, 3, 4, 5, 6, 7, 8};
    // Only the exact string 'png' picks PNG. Upper case, 'raw', no type at all and a non-string
    // type all fall through to the raw fields.
    for (const std::string type :
         {"'type': <'PNG'>, ", "'type': <'raw'>, ", "", "'type': <uint32 1>, "}) {
        const auto reply = reply_from(("{" + type + kRawFields + "}").c_str());
        auto shot = read_kwin_screenshot_result(reply.get(), bytes);
        ASSERT_TRUE(shot) << type;
        EXPECT_EQ(shot->image.pixels, bytes) << type;
        // With no scale entry, the scale is 1.0.
        EXPECT_EQ(shot->scale, 1.0);
    }
}

TEST(KwinReply, PngAnswerIsDecodedWithoutFallingBackToRaw) {
    const RgbaImage original = testing::sample_image(40, 30);
    const auto png = encode_png(original);
    ASSERT_TRUE(png);
    const auto png_reply = reply_from("{'type': <'png'>, 'scale': <1.5>}");
    auto shot = read_kwin_screenshot_result(png_reply.get(), *png);
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->image, original);
    EXPECT_EQ(shot->scale, 1.5);

    // Raw fields that would fit do not rescue bytes that are not a PNG.
    const Bytes raw = {1, 2, 3, 4, 5, 6, 7, 8};
    // When the type says png, the raw fields are not tried, even though they would fit these eight
    // bytes.
    const auto mixed = reply_from((std::string("{'type': <'png'>, ") + kRawFields + "}").c_str());
    auto refused = read_kwin_screenshot_result(mixed.get(), raw);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), CaptureFailure::Unsupported);
}

// Writes a PNG chunk: a big-endian length, the four-byte type, the data, then a big-endian CRC32
// computed over the type and data together.
void append_chunk(Bytes& out, const char* type, const Bytes& data) {
    const auto size = static_cast<std::uint32_t>(data.size());
    for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<std::uint8_t>(size >> shift));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    const auto crc =
        static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size())));
    for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<std::uint8_t>(crc >> shift));
}

TEST(KwinReply, PngHeaderAskingForMoreThanTheLimitIsRefused) {
    // 12000 x 12000 RGBA would take 576 MB: refused from the header alone.
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // The width and height are 0x2ee0 (12000) each, followed by bit depth 8 and colour type 6
    // (RGBA). The empty IDAT shows the refusal happens before any pixel data is needed.
    append_chunk(png, "IHDR", {0, 0, 0x2e, 0xe0, 0, 0, 0x2e, 0xe0, 8, 6, 0, 0, 0});
    append_chunk(png, "IDAT", {});
    append_chunk(png, "IEND", {});
    const auto reply = reply_from("{'type': <'png'>}");
    auto shot = read_kwin_screenshot_result(reply.get(), png);
    ASSERT_FALSE(shot);
    EXPECT_EQ(shot.error(), CaptureFailure::Unsupported);
}

TEST(KwinReply, MissingOrMistypedRawFieldIsUnsupported) {
    const Bytes bytes(64, 1);
    // Each text drops or mistypes one field the raw path needs: width missing, width as int32,
    // format missing, stride missing, or everything missing.
    for (const char* text : {
             "{'height': <uint32 1>, 'stride': <uint32 8>, 'format': <uint32 17>}",
             "{'width': <int32 2>, 'height': <uint32 1>, 'stride': <uint32 8>, 'format': "
             "<uint32 17>}",
             "{'width': <uint32 2>, 'height': <uint32 1>, 'stride': <uint32 8>}",
             "{'width': <uint32 2>, 'height': <uint32 1>, 'format': <uint32 17>}",
             "{}",
         }) {
        auto shot = read_kwin_screenshot_result(reply_from(text).get(), bytes);
        ASSERT_FALSE(shot) << text;
        EXPECT_EQ(shot.error(), CaptureFailure::Unsupported) << text;
    }
}

TEST(KwinReply, ScaleIsUsedOnlyWhenADoubleAboveZero) {
    const Bytes bytes = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        // g_variant_dict_insert_value takes the floating reference, so each case value is consumed
        // by the one insert in its loop pass.
        GVariant* scale;  // floating; null for no entry
        double expected;
    };
    // A scale of zero, a negative scale, NaN, an int32, or no entry all fall back to 1.0. Only a
    // positive double is used.
    const Case cases[] = {
        {g_variant_new_double(2.0), 2.0},  {g_variant_new_double(0.0), 1.0},
        {g_variant_new_double(-1.0), 1.0}, {g_variant_new_double(std::nan("")), 1.0},
        {g_variant_new_int32(2), 1.0},     {nullptr, 1.0},
    };
    for (const auto& c : cases) {
        auto base = reply_from((std::string("{") + kRawFields + "}").c_str());
        GVariantDict dict;
        // The dictionary starts as a copy of the base reply's entries, so the raw fields are
        // already present before the scale is added.
        g_variant_dict_init(&dict, base.get());
        if (c.scale) g_variant_dict_insert_value(&dict, "scale", c.scale);
        auto reply = GVariantPtr::adopt(g_variant_dict_end(&dict));
        auto shot = read_kwin_screenshot_result(reply.get(), bytes);
        ASSERT_TRUE(shot);
        EXPECT_EQ(shot->scale, c.expected) << (c.scale ? "" : "absent");
    }
}

TEST(KwinOutcome, LogicalRectangleAndMonitorFollowTheScale) {
    KwinScreenshot shot{RgbaImage(200, 100), 2.0};
    CaptureOutcome outcome = kwin_capture_outcome(std::move(shot));
    ASSERT_TRUE(outcome.is_image());
    const CapturedImage& image = outcome.image();
    // The logical size is the pixel size over the scale, 200 / 2 by 100 / 2, while the image
    // itself stays 200 pixels wide.
    EXPECT_EQ(image.logical_rect, (LogicalRect{0, 0, 100, 50}));
    EXPECT_FALSE(image.crop_rect);
    ASSERT_EQ(image.monitors.size(), 1u);
    EXPECT_EQ(image.monitors[0], (CaptureMonitor{{0, 0, 100, 50}, 2.0}));
    EXPECT_EQ(image.image.width, 200u);

    // A failure passes through unchanged as the outcome's failure.
    CaptureOutcome failed = kwin_capture_outcome(Unexpected(CaptureFailure::Unsupported));
    EXPECT_EQ(failed.failure(), CaptureFailure::Unsupported);
}

}  // namespace
}  // namespace vindara
