#pragma once
// Turning what KWin's ScreenShot2 service hands back (a reply dictionary and
// the bytes it wrote into our pipe) into an RGBA image. No bus, no threads:
// the service's answers are outside input, so everything here is checked.

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "capture/capture_types.h"
#include "utilities/result.h"
#include "utilities/rgba_image.h"

namespace vindara {

// The most memory a PNG answer may decode into.
inline constexpr std::size_t kKwinPngLimitBytes = 536870912;

struct KwinScreenshot {
    RgbaImage image;
    double scale = 1.0;  // always above 0
};

// The reply entry `key` when it holds a 32-bit unsigned; any other type
// counts as absent. `reply` is an a{sv} dictionary (null reads as empty).
std::optional<std::uint32_t> kwin_result_u32(GVariant* reply, std::string_view key);

// Raw pixels in one of the QImage layouts KWin uses (4, 5, 6, 13, 16, 17, 18),
// rows `stride` bytes apart. Premultiplied layouts come out straight.
Result<RgbaImage, CaptureFailure> decode_kwin_raw_image(std::span<const std::uint8_t> bytes,
                                                        std::uint32_t width, std::uint32_t height,
                                                        std::uint32_t stride, std::uint32_t format);

// The image the reply describes: a PNG when "type" is exactly "png", raw
// pixels otherwise. Every refusal is Unsupported.
Result<KwinScreenshot, CaptureFailure> read_kwin_screenshot_result(
    GVariant* reply, std::span<const std::uint8_t> bytes);

// A whole-desktop capture outcome: logical rectangle (0, 0, w / s, h / s) and
// one monitor of that size at scale s. A window capture has the same shape.
CaptureOutcome kwin_capture_outcome(Result<KwinScreenshot, CaptureFailure> result);

}  // namespace vindara
