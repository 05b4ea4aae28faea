#pragma once
// Turns one raw frame of a screen-cast stream (or an X11 root image) into the
// RGBA image every capture produces. Pure functions: no state, failure is "no
// image".

#include <cstdint>
#include <optional>
#include <span>

#include "capture/engine/pixel_format.h"
#include "utilities/rgba_image.h"

namespace vindara {

// Where the channels sit inside one packed source pixel.
struct PackedLayout {
    std::uint32_t bytes_per_pixel = 4;  // 3 or 4
    std::uint32_t r = 0;
    std::uint32_t g = 1;
    std::uint32_t b = 2;
    std::optional<std::uint32_t> a;  // none: the output is opaque
};

std::optional<PackedLayout> packed_layout(PixelFormat format);

// None for a zero size, an odd size of a YUV frame, or fewer bytes than the
// layout needs; bytes beyond that are ignored.
std::optional<RgbaImage> convert_frame_to_rgba(PixelFormat format,
                                               std::span<const std::uint8_t> bytes,
                                               std::uint32_t width, std::uint32_t height);

// The converters below trust the checks of convert_frame_to_rgba. Source rows
// are taken as tightly packed: the stream's own stride is not consulted.
RgbaImage convert_packed_to_rgba(std::span<const std::uint8_t> bytes, std::uint32_t width,
                                 std::uint32_t height, const PackedLayout& layout);
RgbaImage convert_nv12_to_rgba(std::span<const std::uint8_t> bytes, std::uint32_t width,
                               std::uint32_t height, bool swap_chroma);
RgbaImage convert_i420_to_rgba(std::span<const std::uint8_t> bytes, std::uint32_t width,
                               std::uint32_t height);

// `rows` tightly packed source rows into `destination`, which has room for
// rows * width RGBA pixels: for frames that arrive a strip at a time.
void convert_packed_rows(const std::uint8_t* source, std::uint32_t width, std::uint32_t rows,
                         const PackedLayout& layout, std::uint8_t* destination);

// An image of that size whose pixels will all be overwritten; large buffers
// are asked to be backed by huge pages, which makes first touch much cheaper.
RgbaImage allocate_rgba_image(std::uint32_t width, std::uint32_t height);

// The plain per-pixel forms, written straight from the formulas. The fast
// converters above must give bit-identical results; tests and benchmarks hold
// them against these.
namespace reference {
RgbaImage convert_packed_to_rgba(std::span<const std::uint8_t> bytes, std::uint32_t width,
                                 std::uint32_t height, const PackedLayout& layout);
RgbaImage convert_nv12_to_rgba(std::span<const std::uint8_t> bytes, std::uint32_t width,
                               std::uint32_t height, bool swap_chroma);
RgbaImage convert_i420_to_rgba(std::span<const std::uint8_t> bytes, std::uint32_t width,
                               std::uint32_t height);
}  // namespace reference

}  // namespace vindara
