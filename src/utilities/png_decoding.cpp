#include "utilities/png_decoding.h"

#include <png.h>

namespace vindara {

namespace {
// 16384 x 16384, four times an 8K screen.
constexpr std::uint64_t kMaxDecodedPixels = std::uint64_t{1} << 28;
}  // namespace

std::optional<RgbaImage> decode_png(std::span<const std::uint8_t> bytes,
                                    std::size_t max_decoded_bytes) {
    if (bytes.empty()) return std::nullopt;
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
        png_image_free(&png);
        return std::nullopt;
    }
    // The header's size is outside input: refuse what no screen produces
    // rather than let the allocation fail.
    if (std::uint64_t{png.width} * png.height > kMaxDecodedPixels) {
        png_image_free(&png);
        return std::nullopt;
    }
    png.format = PNG_FORMAT_RGBA;
    if (std::uint64_t{png.width} * png.height * 4 > max_decoded_bytes) {
        png_image_free(&png);
        return std::nullopt;
    }
    RgbaImage image(png.width, png.height);
    bool read = png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr) != 0;
    png_image_free(&png);
    if (!read) return std::nullopt;
    return image;
}

}  // namespace vindara
