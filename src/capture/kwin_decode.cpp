/*
 * Decodes what KWin's ScreenShot2 service returns. read_kwin_screenshot_result first reads the
 * scale from the reply. When the reply's type is "png" it hands the pipe bytes to the PNG decoder;
 * otherwise it takes width, height, stride and format from the dictionary and converts the raw
 * pixels to RGBA through raw_layout. Any malformed or missing piece becomes Unsupported rather
 * than a partial image. kwin_capture_outcome turns a decoded shot into a whole-screen outcome at
 * its scale.
 */
#include "capture/kwin_decode.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "utilities/glib_ptr.h"
#include "utilities/png_decoding.h"

namespace vindara {

namespace {

// Where each channel sits in a source pixel; -1 for an alpha that is not
// there (or is padding), which reads as opaque.
struct RawLayout {
    std::uint32_t bytes_per_pixel;
    // Byte indices within one source pixel, each below bytes_per_pixel; in the listed layouts r, g
    // and b are always present, so only a can be -1.
    int r, g, b, a;
    bool premultiplied;
};

// A format number not listed yields none, which the decoder turns into Unsupported before it reads
// any byte.
std::optional<RawLayout> raw_layout(std::uint32_t format) {
    switch (format) {
        case 4:
            return RawLayout{4, 2, 1, 0, -1, false};  // RGB32: B G R x
        case 5:
            return RawLayout{4, 2, 1, 0, 3, false};  // ARGB32: B G R A
        case 6:
            return RawLayout{4, 2, 1, 0, 3, true};  // ARGB32, premultiplied
        case 13:
            return RawLayout{3, 0, 1, 2, -1, false};  // RGB888
        case 16:
            return RawLayout{4, 0, 1, 2, -1, false};  // RGBX8888
        case 17:
            return RawLayout{4, 0, 1, 2, 3, false};  // RGBA8888
        case 18:
            return RawLayout{4, 0, 1, 2, 3, true};  // RGBA8888, premultiplied
        default:
            return std::nullopt;
    }
}

// Rounds to nearest: c = 64, a = 128 gives (16320 + 64) / 128 = 128. A colour above its alpha is
// clamped: c = 200, a = 100 gives 510, stored as 255. The caller must not pass a = 0, and the
// decoder handles that case before calling.
std::uint8_t unpremultiply(std::uint8_t c, std::uint8_t a) {
    const unsigned value = (unsigned{c} * 255 + a / 2) / a;
    return static_cast<std::uint8_t>(std::min(255u, value));
}

GVariantPtr lookup(GVariant* reply, std::string_view key, const GVariantType* type) {
    // A null reply, or one of any other type, reads as empty, so every key lookup then fails
    // instead of reading a non-dictionary.
    if (!reply || !g_variant_is_of_type(reply, G_VARIANT_TYPE_VARDICT)) return {};
    const std::string name(key);
    return GVariantPtr::adopt(g_variant_lookup_value(reply, name.c_str(), type));
}

double reply_scale(GVariant* reply) {
    const GVariantPtr scale = lookup(reply, "scale", G_VARIANT_TYPE_DOUBLE);
    if (!scale) return 1.0;
    // Zero, negative and NaN scales fall back to 1.0, which keeps KwinScreenshot's scale above 0
    // for the later division by it.
    const double value = g_variant_get_double(scale.get());
    // NaN fails the comparison too.
    return value > 0 ? value : 1.0;
}

bool reply_is_png(GVariant* reply) {
    const GVariantPtr type = lookup(reply, "type", G_VARIANT_TYPE_STRING);
    // A missing or non-string "type" counts as raw pixels; only the exact lowercase "png" selects
    // the PNG path.
    return type && std::string_view(g_variant_get_string(type.get(), nullptr)) == "png";
}

}  // namespace

std::optional<std::uint32_t> kwin_result_u32(GVariant* reply, std::string_view key) {
    const GVariantPtr value = lookup(reply, key, G_VARIANT_TYPE_UINT32);
    if (!value) return std::nullopt;
    return g_variant_get_uint32(value.get());
}

Result<RgbaImage, CaptureFailure> decode_kwin_raw_image(std::span<const std::uint8_t> bytes,
                                                        std::uint32_t width, std::uint32_t height,
                                                        std::uint32_t stride,
                                                        std::uint32_t format) {
    const auto layout = raw_layout(format);
    if (!layout || width == 0 || height == 0) return Unexpected(CaptureFailure::Unsupported);
    // Widened to 64 bits, so width times bytes per pixel, and stride times rows, cannot overflow
    // before the size check.
    const std::uint64_t row_bytes = std::uint64_t{width} * layout->bytes_per_pixel;
    if (stride < row_bytes) return Unexpected(CaptureFailure::Unsupported);
    // The last row needs only its pixels, not a full stride. For example, width 100 at 4 bytes
    // with stride 512 and height 3 needs 400 + 512 * 2 = 1424 bytes. Any bytes beyond that are
    // ignored.
    const std::uint64_t needed = row_bytes + std::uint64_t{stride} * (height - 1);
    if (bytes.size() < needed) return Unexpected(CaptureFailure::Unsupported);

    RgbaImage image(width, height);
    const std::size_t bpp = layout->bytes_per_pixel;
    std::uint8_t* out = image.pixels.data();
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* in = bytes.data() + std::size_t{y} * stride;
        for (std::uint32_t x = 0; x < width; ++x, in += bpp, out += 4) {
            // Formats without alpha, and RGB32's padding byte, read as fully opaque.
            const std::uint8_t a = layout->a < 0 ? 255 : in[layout->a];
            if (layout->premultiplied) {
                // A fully transparent premultiplied pixel has no colour to recover and would
                // divide by zero, so it comes out as four zeros.
                if (a == 0) {
                    out[0] = out[1] = out[2] = out[3] = 0;
                    continue;
                }
                out[0] = unpremultiply(in[layout->r], a);
                out[1] = unpremultiply(in[layout->g], a);
                out[2] = unpremultiply(in[layout->b], a);
            } else {
                out[0] = in[layout->r];
                out[1] = in[layout->g];
                out[2] = in[layout->b];
            }
            out[3] = a;
        }
    }
    return image;
}

Result<KwinScreenshot, CaptureFailure> read_kwin_screenshot_result(
    GVariant* reply, std::span<const std::uint8_t> bytes) {
    KwinScreenshot shot;
    shot.scale = reply_scale(reply);
    if (reply_is_png(reply)) {
        // Once KWin says PNG there is no second guess at raw pixels.
        auto decoded = decode_png(bytes, kKwinPngLimitBytes);
        if (!decoded || decoded->empty()) return Unexpected(CaptureFailure::Unsupported);
        shot.image = std::move(*decoded);
        return shot;
    }
    const auto width = kwin_result_u32(reply, "width");
    const auto height = kwin_result_u32(reply, "height");
    const auto stride = kwin_result_u32(reply, "stride");
    const auto format = kwin_result_u32(reply, "format");
    // All four keys must be present as 32-bit unsigned values; if one is missing or has another
    // type, the whole reply is refused.
    if (!width || !height || !stride || !format) return Unexpected(CaptureFailure::Unsupported);
    auto image = decode_kwin_raw_image(bytes, *width, *height, *stride, *format);
    if (!image) return Unexpected(image.error());
    shot.image = std::move(*image);
    return shot;
}

CaptureOutcome kwin_capture_outcome(Result<KwinScreenshot, CaptureFailure> result) {
    if (!result) return result.error();
    // A failed result passes its failure through unchanged; a decoded one becomes a single
    // whole-screen image at the reply's scale.
    return whole_screen_image(std::move(result->image), result->scale);
}

}  // namespace vindara
