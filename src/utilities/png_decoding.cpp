#include <png.h>

#include "utilities/image_encoding.h"

namespace vindara {

std::optional<RgbaImage> decode_png(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return std::nullopt;
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
        png_image_free(&png);
        return std::nullopt;
    }
    png.format = PNG_FORMAT_RGBA;
    RgbaImage image(png.width, png.height);
    bool read = png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr) != 0;
    png_image_free(&png);
    if (!read) return std::nullopt;
    return image;
}

}  // namespace vindara
