#pragma once
// Test images for the annotation tests.

#include <cstdint>
#include <utility>

#include "utilities/rgba_image.h"

namespace vindara::testing {

// An opaque image whose every pixel tells its own coordinates (up to 4096),
// so that a crop's origin or a patch's placement can be read back.
inline RgbaImage coordinate_image(std::uint32_t w, std::uint32_t h) {
    RgbaImage image(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = image.pixel(x, y);
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(y);
            p[2] = static_cast<std::uint8_t>((x >> 8 & 15) | (y >> 8 & 15) << 4);
            p[3] = 255;
        }
    return image;
}

inline std::pair<std::uint32_t, std::uint32_t> coordinates_of(const RgbaImage& image,
                                                              std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = image.pixel(x, y);
    return {p[0] | (p[2] & 15u) << 8, p[1] | (p[2] >> 4u) << 8};
}

}  // namespace vindara::testing
