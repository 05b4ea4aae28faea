/*
 * Maps SPA video format numbers onto PixelFormat, gives each format a printable name, and computes
 * the bytes one frame of each layout occupies, which convert_frame_to_rgba checks before
 * converting.
 */
#include "capture/engine/pixel_format.h"

namespace vindara {

std::optional<PixelFormat> pixel_format_from_spa(std::uint32_t spa_video_format) {
    // The numbers are fixed by the SPA ABI; spelled out so this file needs no
    // SPA header.
    switch (spa_video_format) {
        case 2:
            return PixelFormat::I420;
        case 8:
            return PixelFormat::Bgrx;
        case 9:
            return PixelFormat::Xrgb;
        case 10:
            return PixelFormat::Xbgr;
        case 11:
            return PixelFormat::Rgba;
        case 12:
            return PixelFormat::Bgra;
        case 15:
            return PixelFormat::Rgb;
        case 16:
            return PixelFormat::Bgr;
        case 23:
            return PixelFormat::Nv12;
        case 24:
            return PixelFormat::Nv21;
        default:
            // Any number not listed above yields none.
            return std::nullopt;
    }
}

std::string_view pixel_format_name(PixelFormat format) {
    switch (format) {
        case PixelFormat::Rgb:
            return "Rgb";
        case PixelFormat::Bgr:
            return "Bgr";
        case PixelFormat::Rgba:
            return "Rgba";
        case PixelFormat::Bgra:
            return "Bgra";
        case PixelFormat::Bgrx:
            return "Bgrx";
        case PixelFormat::Xrgb:
            return "Xrgb";
        case PixelFormat::Xbgr:
            return "Xbgr";
        case PixelFormat::Nv12:
            return "Nv12";
        case PixelFormat::Nv21:
            return "Nv21";
        case PixelFormat::I420:
            return "I420";
    }
    // Reached only for a value outside the named enumerators, such as one cast from an arbitrary
    // byte.
    return "Unknown";
}

void write_pixel_format_name(PixelFormat format, std::string& out) {
    // Appends to out and leaves its existing contents in place.
    out += pixel_format_name(format);
}

std::uint64_t pixel_format_bytes_needed(PixelFormat format, std::uint32_t width,
                                        std::uint32_t height) {
    // Widened before multiplying: 4 × 65535 × 65535 = 17,179,344,900 would not fit in 32 bits.
    const std::uint64_t n = static_cast<std::uint64_t>(width) * height;
    switch (format) {
        case PixelFormat::Rgb:
        case PixelFormat::Bgr:
            return 3 * n;
        case PixelFormat::Rgba:
        case PixelFormat::Bgra:
        case PixelFormat::Bgrx:
        case PixelFormat::Xrgb:
        case PixelFormat::Xbgr:
            return 4 * n;
        case PixelFormat::Nv12:
        case PixelFormat::Nv21:
            // One interleaved chroma plane, half the luma size: 1920 × 1080 gives 2,073,600 +
            // 1,036,800 bytes.
            return n + n / 2;
        case PixelFormat::I420:
            // Two quarter-size chroma planes; n / 4 rounds each one down separately.
            return n + 2 * (n / 4);
    }
    // Fallback for values outside the named enumerators.
    return 4 * n;
}

}  // namespace vindara
