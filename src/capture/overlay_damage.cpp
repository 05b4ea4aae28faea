/*
 * Small geometry helpers for the overlay. device_box maps a logical rectangle to clipped device
 * pixels. moved_damage picks the boxes to repaint when the moving part of the picture shifts.
 * upload_bands splits a box into row bands under a byte limit. window_pixels tells whether an X
 * visual accepts cairo's 32-bit words as they are.
 */
#include "capture/overlay_damage.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace vindara {

std::optional<PixelBox> device_box(const LogicalRect& rect, int scale, int width, int height) {
    // Written as a negated test, so a NaN width or height is refused as well.
    if (!(rect.width > 0 && rect.height > 0) || scale < 1) return std::nullopt;
    // Edges round outward so that a partly covered device pixel is included: x = 10.3 with width 2
    // at scale 2 gives left floor(20.6) = 20 and right ceil(24.6) = 25, a box 5 pixels wide.
    const double left = std::floor(rect.x * scale), top = std::floor(rect.y * scale);
    const double right = std::ceil((rect.x + rect.width) * scale);
    const double bottom = std::ceil((rect.y + rect.height) * scale);
    if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(right) ||
        !std::isfinite(bottom))
        return std::nullopt;
    // Clamping before the int casts keeps the values in range; a rect wholly outside the area
    // collapses to zero size and is refused below.
    const double x0 = std::clamp(left, 0.0, static_cast<double>(width));
    const double y0 = std::clamp(top, 0.0, static_cast<double>(height));
    const double x1 = std::clamp(right, 0.0, static_cast<double>(width));
    const double y1 = std::clamp(bottom, 0.0, static_cast<double>(height));
    PixelBox box{static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                 static_cast<int>(y1 - y0)};
    if (box.empty()) return std::nullopt;
    return box;
}

namespace {

double area(const PixelBox& box) {
    return static_cast<double>(box.width) * box.height;
}

}  // namespace

std::vector<PixelBox> moved_damage(const std::optional<PixelBox>& before,
                                   const std::optional<PixelBox>& after) {
    if (before == after) return {};
    if (!before || before->empty()) {
        if (!after || after->empty()) return {};
        return {*after};
    }
    if (!after || after->empty()) return {*before};
    // While a selection grows or moves a little, one box round both costs
    // little more than the two; after a jump it would repaint the whole
    // stretch between them.
    const PixelBox both = unite(*before, *after);
    // Example: two 100x100 boxes 10 apart unite to 110x100 = 11000, under 1.5 * 20000 = 30000, so
    // they become one box. With the boxes 500 apart the union is 60000 and both are returned
    // separately.
    if (area(both) <= 1.5 * (area(*before) + area(*after))) return {both};
    return {*before, *after};
}

std::vector<PixelBox> upload_bands(const PixelBox& box, std::size_t max_bytes) {
    if (box.empty()) return {};
    const std::size_t row_bytes = static_cast<std::size_t>(box.width) * 4;
    // A width of 1000 gives 4000 bytes a row; with 65536 allowed that is 16 rows, so a height of
    // 50 becomes bands of 16, 16, 16 and 2. The floor of one row keeps the loop advancing even
    // when max_bytes is 0 or a single row exceeds it.
    const int rows = static_cast<int>(
        std::clamp<std::size_t>(max_bytes / row_bytes, 1, static_cast<std::size_t>(box.height)));
    std::vector<PixelBox> bands;
    bands.reserve(static_cast<std::size_t>((box.height + rows - 1) / rows));
    for (int y = 0; y < box.height; y += rows)
        bands.push_back({box.x, box.y + y, box.width, std::min(rows, box.height - y)});
    return bands;
}

WindowPixels window_pixels(const WindowVisual& visual) {
    // cairo writes native 32-bit words: the server must read them the same
    // way round, with the colours where cairo puts them.
    const bool native_order =
        visual.least_significant_byte_first == (std::endian::native == std::endian::little);
    if (!visual.true_colour || visual.bits_per_pixel != 32 || !native_order ||
        visual.red_mask != 0xff0000u || visual.green_mask != 0x00ff00u ||
        visual.blue_mask != 0x0000ffu)
        return WindowPixels::Unsupported;
    // With matching masks, depth alone decides whether the top byte is read as alpha (32) or
    // ignored (24); any other depth is refused.
    if (visual.depth == 24) return WindowPixels::Xrgb32;
    if (visual.depth == 32) return WindowPixels::Argb32;
    return WindowPixels::Unsupported;
}

}  // namespace vindara
