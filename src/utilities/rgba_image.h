#pragma once
// The one image type handed between capture, encoding, the editor and sharing:
// 8-bit RGBA, not premultiplied, rows without gaps.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace vindara {

// An allocator whose containers leave elements uninitialised when they are
// sized without a value (`resize(n)`), and fill them as usual otherwise. A 4K
// frame is 33 MB: clearing it just before a converter overwrites every byte
// costs as much again as the conversion.
template <typename T>
struct DefaultInitAllocator : std::allocator<T> {
    using value_type = T;
    DefaultInitAllocator() noexcept = default;
    template <typename U>
    DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}
    template <typename U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };

    template <typename U>
    void construct(U* place) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(place)) U;
    }
    template <typename U, typename... Args>
    void construct(U* place, Args&&... args) {
        ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
    }
};

using PixelBytes = std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>>;

// Pixels compare with plain byte vectors by content.
inline bool operator==(const PixelBytes& pixels, const std::vector<std::uint8_t>& bytes) {
    return std::equal(pixels.begin(), pixels.end(), bytes.begin(), bytes.end());
}

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelBytes pixels;  // width * height * 4 bytes, R G B A

    RgbaImage() = default;
    // Every pixel transparent black.
    RgbaImage(std::uint32_t w, std::uint32_t h)
        : width(w), height(h), pixels(static_cast<std::size_t>(w) * h * 4, std::uint8_t{0}) {}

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
