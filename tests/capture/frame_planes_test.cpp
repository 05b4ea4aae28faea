/*
 * Checks that pack_frame_planes copies one or more described planes into a single packed frame,
 * and that it refuses planes that do not fit. A FramePlane names a block of memory, an offset into
 * it, the size of the plane's chunk there, and a row stride. The helpers build packed planes of
 * counting bytes, join them in order, and lay them out again with padded rows. Padding is filled
 * with 0xEE, so any padding byte that leaks into the result breaks the comparison with the joined
 * packed planes.
 */
#include "capture/frame_planes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <numeric>

namespace vindara {
namespace {

// A packed plane of `rows` rows of `row_bytes`, numbered from `first`.
std::vector<std::uint8_t> numbered(std::size_t row_bytes, std::size_t rows, std::uint8_t first) {
    std::vector<std::uint8_t> bytes(row_bytes * rows);
    // The bytes count up from first and wrap after 255, so neighbouring rows and planes hold
    // different values and a row taken from the wrong place shows up.
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

// The planes one after the other, as a packed frame holds them.
std::vector<std::uint8_t> joined(std::initializer_list<const std::vector<std::uint8_t>*> planes) {
    std::size_t size = 0;
    // The first pass totals the sizes so the result is allocated once; the second pass copies each
    // plane into it.
    for (const auto* plane : planes) size += plane->size();
    std::vector<std::uint8_t> bytes(size);
    auto at = bytes.begin();
    // std::copy returns the end of what it wrote, so each plane starts where the previous one
    // ended.
    for (const auto* plane : planes) at = std::copy(plane->begin(), plane->end(), at);
    return bytes;
}

// Lays packed rows out at `offset` with `stride` bytes per row, the gaps
// filled with a value that shows up if it is read.
void lay_out(std::vector<std::uint8_t>& memory, std::size_t offset, std::size_t stride,
             const std::vector<std::uint8_t>& packed, std::size_t row_bytes) {
    // row_bytes must divide the packed size, or the trailing partial row is dropped.
    const std::size_t rows = packed.size() / row_bytes;
    // The buffer only ever grows and existing bytes are kept, so two calls can place planes in one
    // buffer (the one-entry NV21 and I420 cases). New bytes are 0xEE, which marks the gaps.
    if (memory.size() < offset + stride * rows) memory.resize(offset + stride * rows, 0xEE);
    for (std::size_t row = 0; row < rows; ++row) {
        // Row r of the packed plane lands at offset + r * stride, leaving stride - row_bytes bytes
        // of 0xEE after it.
        std::copy_n(packed.begin() + static_cast<std::ptrdiff_t>(row * row_bytes), row_bytes,
                    memory.begin() + static_cast<std::ptrdiff_t>(offset + row * stride));
    }
}

FramePlane plane_of(const std::vector<std::uint8_t>& memory, std::uint32_t offset,
                    std::uint32_t size, std::int32_t stride) {
    return FramePlane{memory, offset, size, stride};
}

TEST(FramePlanes, PaddedRowsAndOffsetsComeOutPacked) {
    // Four bytes a pixel, so 12 bytes a row and 24 in all, numbered 1 to 24.
    const auto frame = numbered(3 * 4, 2, 1);  // 3 x 2 BGRx
    std::vector<std::uint8_t> memory(8, 0xEE);
    // The rows land at 8 and 28, and the buffer grows to 48 bytes. The chunk size of 32 is one
    // full stride plus one 12-byte row, so it ends at byte 40.
    lay_out(memory, 8, 20, frame, 12);
    const FramePlane planes[] = {plane_of(memory, 8, 32, 20)};
    EXPECT_EQ(pack_frame_planes(PixelFormat::Bgrx, 3, 2, planes), frame);

    // A stride of 0 means unpadded rows; 3-byte pixels count as such.
    const auto rgb = numbered(9, 2, 5);
    // The 18 bytes are exactly 2 rows of 9, with no padding.
    const FramePlane tight[] = {plane_of(rgb, 0, 18, 0)};
    EXPECT_EQ(pack_frame_planes(PixelFormat::Rgb, 3, 2, tight), rgb);
}

TEST(FramePlanes, ChromaFromItsOwnEntryOrAfterTheLumaInTheSameEntry) {
    // With 4 x 4 NV12, the luma is 4 rows of 4 bytes, and the chroma is 2 rows of 4 interleaved
    // bytes at half the height.
    const auto luma = numbered(4, 4, 0);
    const auto chroma = numbered(4, 2, 100);
    const std::vector<std::uint8_t> packed = joined({&luma, &chroma});

    std::vector<std::uint8_t> y_memory;
    std::vector<std::uint8_t> uv_memory;
    lay_out(y_memory, 16, 8, luma, 4);
    lay_out(uv_memory, 0, 6, chroma, 4);
    // Luma chunk: 3 strides of 8 plus a 4-byte last row gives 28. Chroma chunk: one stride of 6
    // plus 4 gives 10. Each entry is read through its own offset and stride.
    const FramePlane separate[] = {plane_of(y_memory, 16, 28, 8), plane_of(uv_memory, 0, 10, 6)};
    EXPECT_EQ(pack_frame_planes(PixelFormat::Nv12, 4, 4, separate), packed);

    std::vector<std::uint8_t> one_memory;
    lay_out(one_memory, 4, 8, luma, 4);
    // The chroma starts at offset + stride * height (4 + 8 * 4 = 36) in the same memory and uses
    // the same stride.
    lay_out(one_memory, 4 + 8 * 4, 8, chroma, 4);
    // Six rows at stride 8 give 48 bytes, ending at byte 52, the end of the buffer. The expected
    // bytes match the NV12 result, so chroma bytes are copied in memory order whatever their order
    // within a pair.
    const FramePlane one[] = {plane_of(one_memory, 4, 8 * 6, 8)};
    EXPECT_EQ(pack_frame_planes(PixelFormat::Nv21, 4, 4, one), packed);

    // I420 in one entry: both chroma planes run at half the luma stride.
    const auto u = numbered(2, 2, 50);
    const auto v = numbered(2, 2, 60);
    const std::vector<std::uint8_t> i420 = joined({&luma, &u, &v});
    std::vector<std::uint8_t> yuv_memory;
    lay_out(yuv_memory, 0, 6, luma, 4);
    lay_out(yuv_memory, 24, 3, u, 2);
    lay_out(yuv_memory, 30, 3, v, 2);
    // The U plane starts at 6 * 4 = 24 and V at 24 + 3 * 2 = 30. V's last row ends at 30 + 3 + 2 =
    // 35, which is the whole entry's size.
    const FramePlane yuv[] = {plane_of(yuv_memory, 0, 35, 6)};
    EXPECT_EQ(pack_frame_planes(PixelFormat::I420, 4, 4, yuv), i420);
}

TEST(FramePlanes, PlanesOutsideTheirChunkOrMemoryAreRefused) {
    std::vector<std::uint8_t> memory(64, 1);
    struct Case {
        const char* name;
        FramePlane plane;
    };
    const std::vector<Case> cases = {
        {"chunk too small", plane_of(memory, 0, 23, 12)},
        {"memory too small", FramePlane{std::span(memory).first(20), 0, 24, 12}},
        {"offset past the memory", plane_of(memory, 50, 24, 12)},
        {"stride below a row", plane_of(memory, 0, 64, 8)},
        {"negative stride", plane_of(memory, 0, 64, -12)},
    };
    for (const Case& c : cases) {
        const FramePlane planes[] = {c.plane};
        EXPECT_FALSE(pack_frame_planes(PixelFormat::Bgrx, 3, 2, planes)) << c.name;
    }
    // An empty plane list is refused.
    EXPECT_FALSE(pack_frame_planes(PixelFormat::Bgrx, 3, 2, {}));
    const FramePlane fine[] = {plane_of(memory, 0, 24, 12)};
    // A zero width is refused even though the plane itself fits.
    EXPECT_FALSE(pack_frame_planes(PixelFormat::Bgrx, 0, 2, fine));
    EXPECT_TRUE(pack_frame_planes(PixelFormat::Bgrx, 3, 2, fine));
    // The last row needs no padding after it.
    const FramePlane last_row_tight[] = {plane_of(memory, 0, 16 + 12, 16)};
    EXPECT_TRUE(pack_frame_planes(PixelFormat::Bgrx, 3, 2, last_row_tight));
}

}  // namespace
}  // namespace vindara
