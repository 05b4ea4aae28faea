/*
 * Builds images for image tests and inspects encoded output. sample_image fills an RgbaImage in
 * four horizontal bands from a seeded generator, image_block copies a rectangle row by row,
 * png_chunk_types walks a PNG's chunk headers, and keep_screenshot writes an image as a PNG only
 * when a folder is named in the environment.
 */
#include "support/test_images.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "utilities/png_encoding.h"

namespace vindara::testing {

RgbaImage sample_image(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    RgbaImage image(width, height);
    // The seed is scrambled by a multiplier and fed to a 32-bit xorshift. Every call happens in
    // pixel order, so the same seed and size give the same image.
    std::uint32_t state = seed * 2654435761u + 1;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = image.pixel(x, y);
            // Bands split at height/4, height/2 and 3*height/4. For a height of 48 they start at
            // rows 0, 12, 24 and 36.
            if (y < height / 4) {  // gradient
                // max(1u, ...) keeps a one-pixel width from dividing by zero. For width 64, x = 63
                // gives 63*255/63 = 255.
                p[0] = static_cast<std::uint8_t>(x * 255 / std::max(1u, width - 1));
                p[1] = static_cast<std::uint8_t>(y * 255 / std::max(1u, height - 1));
                p[2] = 128;
                p[3] = 255;
            } else if (y < height / 2) {  // flat panel with "text"
                const bool ink = (x / 3 + y / 5) % 7 == 0 && next() % 3 == 0;
                const std::uint8_t v = ink ? static_cast<std::uint8_t>(next() % 80) : 236;
                p[0] = p[1] = p[2] = v;
                p[3] = 255;
            } else if (y < 3 * height / 4) {  // translucent, every alpha value
                const std::uint32_t r = next();
                p[0] = static_cast<std::uint8_t>(r);
                p[1] = static_cast<std::uint8_t>(r >> 8);
                p[2] = static_cast<std::uint8_t>(r >> 16);
                p[3] = static_cast<std::uint8_t>((x + y) % 256);
            } else {  // noise, opaque
                const std::uint32_t r = next();
                p[0] = static_cast<std::uint8_t>(r);
                p[1] = static_cast<std::uint8_t>(r >> 8);
                p[2] = static_cast<std::uint8_t>(r >> 16);
                p[3] = 255;
            }
        }
    }
    return image;
}

std::vector<std::string> png_chunk_types(std::span<const std::uint8_t> bytes) {
    static const std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<std::string> types;
    if (bytes.size() < 8 || std::memcmp(bytes.data(), kSignature, 8) != 0) return types;
    std::size_t at = 8;
    // Each chunk is a 4-byte big-endian length, a 4-byte type, its data and a 4-byte CRC, hence 12
    // + length. The loop stops once fewer than 12 bytes remain, and a last chunk whose data runs
    // past the end is still listed.
    while (at + 12 <= bytes.size()) {
        const std::uint32_t length = (std::uint32_t{bytes[at]} << 24) |
                                     (std::uint32_t{bytes[at + 1]} << 16) |
                                     (std::uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
        types.emplace_back(reinterpret_cast<const char*>(bytes.data() + at + 4), 4);
        at += 12 + std::size_t{length};
    }
    return types;
}

RgbaImage image_block(const RgbaImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                      std::uint32_t h) {
    RgbaImage block(w, h);
    for (std::uint32_t row = 0; row < h; ++row)
        std::copy_n(image.pixel(x, y + row), std::size_t{w} * 4, block.pixel(0, row));
    return block;
}

void keep_screenshot(const RgbaImage& image, const std::string& name) {
    const char* folder = std::getenv("VINDARA_TEST_SCREENSHOTS");
    // Unset or empty means nothing is written. A failed encode is skipped too, and a file that
    // cannot be opened is dropped without error.
    if (!folder || !*folder) return;
    auto png = encode_png(image);
    if (!png) return;
    std::ofstream(std::string(folder) + "/" + name + ".png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()),
               static_cast<std::streamsize>(png->size()));
}

}  // namespace vindara::testing
