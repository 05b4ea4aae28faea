#include "annotation/surface_pixels.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <optional>

#include "utilities/large_buffer.h"
#include "utilities/parallel_rows.h"

namespace vindara {

// ARGB32 words sit in memory as blue, green, red, alpha only on little-endian
// machines, which is what the conversions below rely on.
static_assert(std::endian::native == std::endian::little);

namespace {

// Eight pixels at a time: when all of them are opaque, premultiplying
// changes nothing and only red and blue trade places.
typedef std::uint32_t Words __attribute__((vector_size(32)));
constexpr std::uint32_t kBlock = sizeof(Words) / sizeof(std::uint32_t);

// In memory RGBA bytes and ARGB32 words differ only in the order of red
// and blue; the swap is its own inverse.
std::uint32_t swap_red_blue(std::uint32_t p) {
    return (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
}

// a * c / 255, rounded to nearest.
std::uint32_t multiply_alpha(std::uint32_t a, std::uint32_t c) {
    const std::uint32_t t = a * c + 0x80;
    return (t + (t >> 8)) >> 8;
}

std::uint32_t load_word(const std::uint8_t* p) {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

void store_word(std::uint8_t* p, std::uint32_t w) {
    std::memcpy(p, &w, 4);
}

}  // namespace

std::uint32_t premultiply_rgba_pixel(std::uint32_t rgba) {
    const std::uint32_t a = rgba >> 24;
    if (a == 255) return swap_red_blue(rgba);
    const std::uint32_t r = multiply_alpha(a, rgba & 0xFF);
    const std::uint32_t g = multiply_alpha(a, rgba >> 8 & 0xFF);
    const std::uint32_t b = multiply_alpha(a, rgba >> 16 & 0xFF);
    return a << 24 | r << 16 | g << 8 | b;
}

std::uint32_t unpremultiply_argb32_pixel(std::uint32_t argb) {
    const std::uint32_t a = argb >> 24;
    if (a == 255) return swap_red_blue(argb);
    if (a == 0) return 0;
    auto channel = [a](std::uint32_t c) {
        const std::uint32_t v = (c * 255 + a / 2) / a;
        return v > 255 ? 255u : v;
    };
    const std::uint32_t r = channel(argb >> 16 & 0xFF);
    const std::uint32_t g = channel(argb >> 8 & 0xFF);
    const std::uint32_t b = channel(argb & 0xFF);
    return a << 24 | b << 16 | g << 8 | r;
}

namespace {

std::uint32_t restore_pixel(std::uint32_t argb, std::uint32_t original) {
    if (argb >> 24 == 255) return swap_red_blue(argb);
    if (argb == premultiply_rgba_pixel(original)) return original;
    return unpremultiply_argb32_pixel(argb);
}

// Converts rows pixel by pixel with rule(row, x, word), which must swap red
// and blue of every opaque pixel; runs of opaque pixels skip it. Whether
// every source pixel was opaque.
template <class Rule>
bool convert_rows(const std::uint8_t* src, std::size_t src_stride, std::uint8_t* dst,
                  std::size_t dst_stride, std::uint32_t width, std::uint32_t rows, Rule rule) {
    bool all_opaque = true;
    for (std::uint32_t row = 0; row < rows; ++row) {
        const std::uint8_t* s = src + row * src_stride;
        std::uint8_t* d = dst + row * dst_stride;
        std::uint32_t x = 0;
        for (; x + kBlock <= width; x += kBlock) {
            Words p;
            std::memcpy(&p, s + x * 4, sizeof p);
            const Words alpha = p >> 24;
            bool opaque = true;
            for (std::uint32_t i = 0; i < kBlock; ++i) opaque &= alpha[i] == 255;
            if (opaque) {
                p = (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
            } else {
                all_opaque = false;
                for (std::uint32_t i = 0; i < kBlock; ++i) p[i] = rule(row, x + i, p[i]);
            }
            std::memcpy(d + x * 4, &p, sizeof p);
        }
        for (; x < width; ++x) {
            const std::uint32_t word = load_word(s + x * 4);
            all_opaque &= word >> 24 == 255;
            store_word(d + x * 4, rule(row, x, word));
        }
    }
    return all_opaque;
}

}  // namespace

bool rgba_to_argb32_rows(const std::uint8_t* src, std::size_t src_stride, std::uint8_t* dst,
                         std::size_t dst_stride, std::uint32_t width, std::uint32_t rows) {
    return convert_rows(src, src_stride, dst, dst_stride, width, rows,
                        [](std::uint32_t, std::uint32_t, std::uint32_t rgba) {
                            return premultiply_rgba_pixel(rgba);
                        });
}

void argb32_to_rgba_rows(const std::uint8_t* surface, std::size_t surface_stride,
                         const std::uint8_t* original, std::size_t original_stride,
                         std::uint8_t* dst, std::size_t dst_stride, std::uint32_t width,
                         std::uint32_t rows) {
    // An opaque result un-premultiplies to itself, whatever was there before.
    (void)convert_rows(surface, surface_stride, dst, dst_stride, width, rows,
                       [&](std::uint32_t row, std::uint32_t x, std::uint32_t argb) {
                           return restore_pixel(
                               argb, load_word(original + row * original_stride + x * 4));
                       });
}

CairoSurfacePtr large_image_surface(cairo_format_t format, int width, int height) {
    // Below this, cairo's own allocation: the heap serves it warm, and a
    // drag's small patches come and go every frame.
    constexpr std::size_t kLarge = std::size_t{8} << 20;
    const int stride = cairo_format_stride_for_width(format, width);
    const std::size_t bytes =
        stride > 0 && height > 0 ? static_cast<std::size_t>(stride) * height : 0;
    if (bytes < kLarge) {
        CairoSurfacePtr surface(cairo_image_surface_create(format, width, height));
        if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
        return surface;
    }
    std::optional<LargeBuffer> buffer = LargeBuffer::allocate(bytes);
    if (!buffer) return nullptr;
    auto memory = std::make_unique<LargeBuffer>(std::move(*buffer));
    CairoSurfacePtr surface(cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(memory->data()), format, width, height, stride));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    // The surface keeps its memory and lets it go when it goes.
    static const cairo_user_data_key_t kMemory{};
    if (cairo_surface_set_user_data(surface.get(), &kMemory, memory.get(), [](void* p) {
            std::unique_ptr<LargeBuffer> gone(static_cast<LargeBuffer*>(p));
        }) != CAIRO_STATUS_SUCCESS) {
        surface.reset();  // before the memory it draws into
        return nullptr;
    }
    memory.release();
    return surface;
}

ConvertedSurface argb32_surface_from(const RgbaImage& image, std::uint32_t x, std::uint32_t y,
                                     std::uint32_t width, std::uint32_t height) {
    CairoSurfacePtr surface =
        large_image_surface(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height));
    if (!surface) return {};
    cairo_surface_flush(surface.get());
    std::uint8_t* data = cairo_image_surface_get_data(surface.get());
    const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface.get()));
    // Small patches (a drag's, every frame) are converted on the spot: a
    // chunk is worth handing to another core only at about a megabyte.
    const auto chunk = std::max<std::uint32_t>(
        kConvertChunkRows, static_cast<std::uint32_t>((std::size_t{1} << 20) / (width * 4u + 1)));
    std::atomic<bool> opaque{true};
    parallel_for_rows(height, chunk, [&](std::uint32_t begin, std::uint32_t end) {
        if (!rgba_to_argb32_rows(image.pixel(x, y + begin), image.stride(), data + begin * stride,
                                 stride, width, end - begin))
            opaque.store(false, std::memory_order_relaxed);
    });
    cairo_surface_mark_dirty(surface.get());
    return {std::move(surface), opaque.load(std::memory_order_relaxed)};
}

}  // namespace vindara
