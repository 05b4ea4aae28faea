#include "capture/frame_planes.h"

#include <algorithm>
#include <cstring>

#include "capture/engine/frame_conversion.h"

namespace vindara {

namespace {

// Rows and bytes per row of one plane in the packed frame.
struct PlaneShape {
    std::uint64_t row_bytes = 0;
    std::uint64_t rows = 0;
    // A chroma plane that shares its data entry with the luma runs at the
    // luma's stride divided by this.
    std::uint64_t stride_divisor = 1;
};

std::vector<PlaneShape> plane_shapes(PixelFormat format, std::uint32_t width,
                                     std::uint32_t height) {
    const std::uint64_t w = width;
    const std::uint64_t h = height;
    switch (format) {
        case PixelFormat::Nv12:
        case PixelFormat::Nv21:
            // One interleaved U, V pair per two columns: a row as wide as Y.
            return {{w, h, 1}, {w, h / 2, 1}};
        case PixelFormat::I420:
            return {{w, h, 1}, {w / 2, h / 2, 2}, {w / 2, h / 2, 2}};
        default:
            break;
    }
    const auto layout = packed_layout(format);
    return {{w * (layout ? layout->bytes_per_pixel : 4), h, 1}};
}

}  // namespace

std::optional<std::vector<std::uint8_t>> pack_frame_planes(PixelFormat format, std::uint32_t width,
                                                           std::uint32_t height,
                                                           std::span<const FramePlane> planes) {
    if (planes.empty() || width == 0 || height == 0) return std::nullopt;
    const std::vector<PlaneShape> shapes = plane_shapes(format, width, height);

    std::uint64_t total = 0;
    for (const PlaneShape& shape : shapes) total += shape.row_bytes * shape.rows;
    std::vector<std::uint8_t> packed(total);
    std::uint8_t* out = packed.data();

    // Where the previous plane lay, for a plane that shares its data entry.
    std::uint64_t previous_end = 0;
    std::uint64_t luma_stride = 0;
    for (std::size_t index = 0; index < shapes.size(); ++index) {
        const PlaneShape& shape = shapes[index];
        const bool own_entry = index < planes.size();
        const FramePlane& plane = own_entry ? planes[index] : planes.back();
        if (plane.chunk_stride < 0) return std::nullopt;

        std::uint64_t start = 0;
        std::uint64_t stride = 0;
        if (own_entry) {
            start = plane.chunk_offset;
            stride = plane.chunk_stride != 0 ? static_cast<std::uint64_t>(plane.chunk_stride)
                                             : shape.row_bytes;
        } else {
            start = previous_end;
            stride = luma_stride / shape.stride_divisor;
        }
        if (stride < shape.row_bytes) return std::nullopt;
        // The last row needs only its own bytes, not the padding after it.
        const std::uint64_t span_bytes =
            shape.rows == 0 ? 0 : stride * (shape.rows - 1) + shape.row_bytes;
        const std::uint64_t chunk_end =
            static_cast<std::uint64_t>(plane.chunk_offset) + plane.chunk_size;
        if (start < plane.chunk_offset || start + span_bytes > chunk_end ||
            start + span_bytes > plane.memory.size()) {
            return std::nullopt;
        }

        if (span_bytes == 0) continue;
        const std::uint8_t* source = plane.memory.data() + start;
        if (stride == shape.row_bytes) {
            std::memcpy(out, source, shape.row_bytes * shape.rows);
            out += shape.row_bytes * shape.rows;
        } else {
            for (std::uint64_t row = 0; row < shape.rows; ++row) {
                std::memcpy(out, source + row * stride, shape.row_bytes);
                out += shape.row_bytes;
            }
        }
        previous_end = start + stride * shape.rows;
        if (index == 0) luma_stride = stride;
    }
    return packed;
}

}  // namespace vindara
