#pragma once
// Reading a PNG held in memory; any thread may call it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "utilities/rgba_image.h"

namespace vindara {

// A PNG held in memory, as straight RGBA; none when it does not decode or
// when its pixels would take more than `max_decoded_bytes`.
std::optional<RgbaImage> decode_png(std::span<const std::uint8_t> bytes,
                                    std::size_t max_decoded_bytes = SIZE_MAX);

}  // namespace vindara
