#pragma once
// The one image type handed between capture, encoding, the editor and sharing:
// 8-bit RGBA, not premultiplied, rows without gaps.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vindara {

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4 bytes, R G B A

    RgbaImage() = default;
    RgbaImage(std::uint32_t w, std::uint32_t h)
        : width(w), height(h), pixels(static_cast<std::size_t>(w) * h * 4) {}

    std::size_t stride() const { return static_cast<std::size_t>(width) * 4; }
    bool empty() const { return width == 0 || height == 0; }
    std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) {
        return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
    }
    const std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) const {
        return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
    }
    bool operator==(const RgbaImage&) const = default;
};

}  // namespace vindara
