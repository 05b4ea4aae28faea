#pragma once
// The raw video layouts a screen-cast stream can deliver, and how the SPA
// format numbers of a negotiated stream map onto them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vindara {

enum class PixelFormat : std::uint8_t {
    Rgb = 0,
    Bgr = 1,
    Rgba = 2,
    Bgra = 3,
    Bgrx = 4,
    Xrgb = 5,
    Xbgr = 6,
    Nv12 = 7,
    Nv21 = 8,
    I420 = 9,
};

// The `spa_video_format` number of a stream → the layout we can convert, or
// none for every format we cannot (RGBx among them).
std::optional<PixelFormat> pixel_format_from_spa(std::uint32_t spa_video_format);

std::string_view pixel_format_name(PixelFormat format);
void write_pixel_format_name(PixelFormat format, std::string& out);

// Bytes a frame of this layout needs; computed in 64 bits so no size wraps.
std::uint64_t pixel_format_bytes_needed(PixelFormat format, std::uint32_t width,
                                        std::uint32_t height);

}  // namespace vindara
