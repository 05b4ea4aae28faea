#pragma once
// Which pixels of the overlay window a new picture changes, and how they are
// cut into pieces small enough for one upload. Plain data: the X11 presenter
// wires it up.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "capture/capture_types.h"
#include "utilities/geometry.h"

namespace vindara {

// `rect`, in logical pixels, as the device pixels it touches at `scale`,
// clipped to a device area of width x height; none when nothing is left.
std::optional<PixelBox> device_box(const LogicalRect& rect, int scale, int width, int height);

// What must be repainted when the part of the picture that moves with the
// selection goes from `before` to `after`: nothing when it stayed, else the
// area of both, as one box when they overlap or lie close together and as
// two when the selection jumped far.
std::vector<PixelBox> moved_damage(const std::optional<PixelBox>& before,
                                   const std::optional<PixelBox>& after);

// `box` cut into bands of whole rows of 4-byte pixels, each at most
// `max_bytes` (one row when a row alone is larger), top to bottom.
std::vector<PixelBox> upload_bands(const PixelBox& box, std::size_t max_bytes);

// How the overlay's pixels go to a window of the given X visual: as the
// 32-bit words cairo writes, with or without an alpha byte the server reads.
enum class WindowPixels : std::uint8_t { Unsupported, Xrgb32, Argb32 };

struct WindowVisual {
    std::uint8_t depth = 0;
    std::uint8_t bits_per_pixel = 0;  // of ZPixmap images at that depth
    bool true_colour = false;
    std::uint32_t red_mask = 0;
    std::uint32_t green_mask = 0;
    std::uint32_t blue_mask = 0;
    bool least_significant_byte_first = true;  // the server's image byte order
};

WindowPixels window_pixels(const WindowVisual& visual);

}  // namespace vindara
