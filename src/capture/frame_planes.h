#pragma once
// From the planes of one stream buffer to the tightly packed frame that the
// converters read. A producer may pad its rows, start its data at an offset
// and hand the chroma of a YUV frame in a data entry of its own; the packed
// frame looks the same whatever it did.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "capture/engine/pixel_format.h"

namespace vindara {

// One data entry of a buffer, already readable.
struct FramePlane {
    std::span<const std::uint8_t> memory;  // the entry's whole memory (its maxsize)
    std::uint32_t chunk_offset = 0;        // where the valid data starts in it
    std::uint32_t chunk_size = 0;          // how many valid bytes follow
    std::int32_t chunk_stride = 0;         // bytes per row; 0: rows are unpadded
};

// The frame with every plane's rows back to back, or none when a plane's rows
// do not lie within its chunk and its memory. Planes beyond the data entries
// given continue in the last entry, right after the plane before them.
std::optional<std::vector<std::uint8_t>> pack_frame_planes(PixelFormat format, std::uint32_t width,
                                                           std::uint32_t height,
                                                           std::span<const FramePlane> planes);

}  // namespace vindara
