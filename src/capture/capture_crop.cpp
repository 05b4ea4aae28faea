/*
 * Cuts a logical rectangle out of a full-screen frame, using the frame's scale to convert it to
 * pixels. crop_capture_outcome clamps the rectangle to the frame in logical units, turns it into
 * pixels, and clamps again to the image before copying rows. crop_or_whole keeps the uncropped
 * frame when that gives no crop.
 */
#include "capture/capture_crop.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace vindara {

namespace {

std::uint32_t saturate_u32(double value) {
    // Also catches NaN, since any comparison with NaN is false.
    if (!(value > 0)) return 0;
    if (value >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

std::optional<CaptureCrop> crop_capture_outcome(const CapturedImage& frame,
                                                const LogicalRect& rect) {
    if (!(rect.width > 0) || !(rect.height > 0)) return std::nullopt;
    const double s = frame.scale();
    const double logical_width = frame.image.width / s;
    const double logical_height = frame.image.height / s;
    const double x0 = std::max(rect.x, 0.0);
    const double y0 = std::max(rect.y, 0.0);
    const double x1 = std::min(rect.x + rect.width, logical_width);
    const double y1 = std::min(rect.y + rect.height, logical_height);
    const double cw = std::max(x1 - x0, 0.0);
    const double ch = std::max(y1 - y0, 0.0);
    if (cw < 1 || ch < 1) return std::nullopt;

    // Floor for the origin, rounding for the size, so a crop never loses its
    // last partly covered pixel and never comes out empty.
    const LogicalRect pixels{std::floor(s * x0), std::floor(s * y0),
                             std::max(std::round(s * cw), 1.0), std::max(std::round(s * ch), 1.0)};

    // Example at scale 1.5 with x0 = 10.4 and cw = 3.3: column floor(15.6) = 15 and width
    // round(4.95) = 5. These minimums keep column + width and row + height inside the image, so
    // the copy never reads outside it.
    const std::uint32_t column = std::min(saturate_u32(pixels.x), frame.image.width);
    const std::uint32_t row = std::min(saturate_u32(pixels.y), frame.image.height);
    const std::uint32_t width = std::min(saturate_u32(pixels.width), frame.image.width - column);
    const std::uint32_t height = std::min(saturate_u32(pixels.height), frame.image.height - row);

    CaptureCrop crop{{x0, y0, cw, ch}, pixels, RgbaImage(width, height)};
    for (std::uint32_t y = 0; y < height; ++y) {
        // The crop is narrower than the frame, so each row is copied on its own, at 4 bytes per
        // pixel.
        std::memcpy(crop.image.pixel(0, y), frame.image.pixel(column, row + y),
                    static_cast<std::size_t>(width) * 4);
    }
    return crop;
}

CapturedImage crop_or_whole(CapturedImage frame, const LogicalRect& rect) {
    auto crop = crop_capture_outcome(frame, rect);
    if (!crop) return frame;
    CapturedImage result;
    result.logical_rect = crop->logical_rect;
    result.crop_rect = crop->pixel_rect;
    result.image = std::move(crop->image);
    // The monitors are carried over, so the crop's scale() stays the frame's.
    result.monitors = std::move(frame.monitors);
    return result;
}

}  // namespace vindara
