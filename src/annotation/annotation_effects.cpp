#include "annotation/annotation_effects.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "annotation/parallel_rows.h"

namespace vindara {

namespace {

// One pixel's four channels as a SIMD register.
typedef float Pixel4 __attribute__((vector_size(16)));

// The Gaussian is approximated by a cascade of "extended" box filters: a box
// of 2r+1 taps plus one fractional tap at each end, chosen so that the
// cascade's variance is exactly sigma squared. Each box is a running sum, so
// the cost per pixel does not grow with sigma. Six boxes keep the result
// within about a level of the exact Gaussian.
constexpr int kBoxPasses = 6;

struct BoxFilter {
    std::size_t radius = 0;  // taps radius..radius on each side at full weight
    float weight = 0;        // weight of each full tap
    float end_weight = 0;    // weight of the two fractional taps at radius + 1
    std::size_t reach() const { return radius + 1; }
};

BoxFilter make_box_filter(double sigma) {
    const double variance = sigma * sigma / kBoxPasses;
    // The widest plain box whose variance, r(r+1)/3, does not exceed the target.
    std::size_t r = static_cast<std::size_t>(std::floor((std::sqrt(1 + 12 * variance) - 1) / 2));
    while (static_cast<double>((r + 1) * (r + 2)) / 3 <= variance) ++r;
    while (r > 0 && static_cast<double>(r * (r + 1)) / 3 > variance) --r;
    const double rd = static_cast<double>(r);
    // alpha scales the end taps so that the variance comes out exact.
    const double alpha =
        (2 * rd + 1) * (variance - rd * (rd + 1) / 3) / (2 * ((rd + 1) * (rd + 1) - variance));
    const double norm = 1 / (2 * rd + 1 + 2 * alpha);
    return BoxFilter{r, static_cast<float>(norm), static_cast<float>(alpha * norm)};
}

// Filters `count` output lines of `T` pixels each. Input line i + reach is the
// centre of output line i, so the input holds count + 2 * reach lines.
template <std::size_t T>
void box_filter_lines(const Pixel4* in, std::size_t count, Pixel4* out, const BoxFilter& f) {
    const std::size_t r = f.radius;
    const std::size_t e = f.reach();
    Pixel4 sum[T];
    for (std::size_t c = 0; c < T; ++c) sum[c] = Pixel4{0, 0, 0, 0};
    for (std::size_t i = 1; i <= 2 * r + 1; ++i)
        for (std::size_t c = 0; c < T; ++c) sum[c] += in[i * T + c];
    const Pixel4 weight = {f.weight, f.weight, f.weight, f.weight};
    const Pixel4 end_weight = {f.end_weight, f.end_weight, f.end_weight, f.end_weight};
    for (std::size_t i = 0; i < count; ++i) {
        const Pixel4* lead = in + (i + 2 * e) * T;  // the tap at +reach
        const Pixel4* tail = in + i * T;            // the tap at -reach
        const Pixel4* enter = in + (i + 2 * r + 2) * T;
        const Pixel4* leave = in + (i + 1) * T;
        for (std::size_t c = 0; c < T; ++c) {
            out[i * T + c] = sum[c] * weight + (tail[c] + lead[c]) * end_weight;
            if (i + 1 < count) sum[c] += enter[c] - leave[c];
        }
    }
}

// Runs the whole cascade over `lines`, which holds count + 2 * pad lines,
// leaving the result in the first count lines of `lines`.
template <std::size_t T>
void box_cascade(std::vector<Pixel4>& lines, std::vector<Pixel4>& scratch, std::size_t count,
                 const BoxFilter& f) {
    std::size_t length = count + 2 * kBoxPasses * f.reach();
    for (int pass = 0; pass < kBoxPasses; ++pass) {
        length -= 2 * f.reach();
        box_filter_lines<T>(lines.data(), length, scratch.data(), f);
        lines.swap(scratch);
    }
}

typedef std::int32_t Int4 __attribute__((vector_size(16)));

Pixel4 load_pixel(const std::uint8_t* p) {
    return Pixel4{float(p[0]), float(p[1]), float(p[2]), float(p[3])};
}

void store_pixel(Pixel4 v, std::uint8_t* p) {
    // The box weights are positive, so only rounding can reach past 255.
    v += 0.5f;
    v = v < 255.0f ? v : Pixel4{255.0f, 255.0f, 255.0f, 255.0f};
    const Int4 i = __builtin_convertvector(v, Int4);
    for (int k = 0; k < 4; ++k) p[k] = static_cast<std::uint8_t>(i[k]);
}

// Lines filtered side by side, and the tile size.
constexpr std::size_t kLanes = 8;
constexpr std::size_t kTileWidth = 256;
constexpr std::size_t kTileHeight = 512;

struct BlurScratch {
    std::vector<Pixel4> lines;
    std::vector<Pixel4> scratch;
    std::vector<Pixel4> transposed;
};

BlurScratch& blur_scratch() {
    thread_local BlurScratch scratch;
    return scratch;
}

// Position `i` of a padded line, as an index into the unpadded one.
std::ptrdiff_t offset(std::size_t i, std::size_t pad) {
    return static_cast<std::ptrdiff_t>(i) - static_cast<std::ptrdiff_t>(pad);
}

std::size_t clamp_index(std::ptrdiff_t i, std::size_t size) {
    if (i < 0) return 0;
    if (static_cast<std::size_t>(i) >= size) return size - 1;
    return static_cast<std::size_t>(i);
}

}  // namespace

float blur_sigma(std::uint32_t width, std::uint32_t height) {
    double sigma = std::max(std::min(width, height) / 100.0, 6.0);
    return static_cast<float>(sigma);
}

RgbaImage blur_whole_image(const RgbaImage& image) {
    return blur_whole_image(image, blur_sigma(image.width, image.height));
}

RgbaImage blur_whole_image(const RgbaImage& image, float sigma) {
    RgbaImage out(image.width, image.height);
    if (image.empty()) return out;
    const std::size_t W = image.width;
    const std::size_t H = image.height;
    const BoxFilter filter = make_box_filter(sigma);
    const std::size_t pad = kBoxPasses * filter.reach();

    // The image is cut into tiles that are blurred independently, each from
    // its own apron of `pad` pixels, so that a tile's working set stays in the
    // core's cache and no image-sized scratch buffer is needed. Rows and then
    // columns are filtered eight at a time, interleaved, which keeps eight
    // independent running sums in flight and reads memory sequentially.
    const std::size_t tiles_across = (W + kTileWidth - 1) / kTileWidth;
    const std::size_t tiles_down = (H + kTileHeight - 1) / kTileHeight;
    const auto tile_count = static_cast<std::uint32_t>(tiles_across * tiles_down);
    parallel_for_rows(tile_count, 1, "vindara-blur", [&](std::uint32_t begin, std::uint32_t end) {
        // Each worker keeps its buffers from one tile to the next.
        auto& [lines, scratch, transposed] = blur_scratch();
        for (std::uint32_t tile = begin; tile < end; ++tile) {
            const std::size_t x0 = tile % tiles_across * kTileWidth;
            const std::size_t y0 = tile / tiles_across * kTileHeight;
            const std::size_t width = std::min(kTileWidth, W - x0);
            const std::size_t height = std::min(kTileHeight, H - y0);
            const std::size_t in_rows = height + 2 * pad;
            const std::size_t in_cols = width + 2 * pad;
            lines.resize(std::max(in_rows, in_cols) * kLanes);
            scratch.resize(lines.size());
            transposed.resize(width * in_rows);

            // Rows, eight at a time, stored transposed: one run per column.
            for (std::size_t r0 = 0; r0 < in_rows; r0 += kLanes) {
                const std::uint8_t* rows[kLanes];
                for (std::size_t g = 0; g < kLanes; ++g)
                    rows[g] =
                        image.pixel(0, static_cast<std::uint32_t>(clamp_index(
                                           offset(y0 + std::min(r0 + g, in_rows - 1), pad), H)));
                for (std::size_t g = 0; g < kLanes; ++g)
                    for (std::size_t i = 0; i < in_cols; ++i)
                        lines[i * kLanes + g] =
                            load_pixel(rows[g] + clamp_index(offset(x0 + i, pad), W) * 4);
                box_cascade<kLanes>(lines, scratch, width, filter);
                const std::size_t count = std::min(kLanes, in_rows - r0);
                for (std::size_t x = 0; x < width; ++x)
                    std::copy_n(&lines[x * kLanes], count, &transposed[x * in_rows + r0]);
            }
            // Columns, eight at a time, straight into the result.
            for (std::size_t c0 = 0; c0 < width; c0 += kLanes) {
                const std::size_t count = std::min(kLanes, width - c0);
                for (std::size_t g = 0; g < kLanes; ++g) {
                    const Pixel4* column = &transposed[std::min(c0 + g, width - 1) * in_rows];
                    for (std::size_t r = 0; r < in_rows; ++r) lines[r * kLanes + g] = column[r];
                }
                box_cascade<kLanes>(lines, scratch, height, filter);
                for (std::size_t y = 0; y < height; ++y) {
                    std::uint8_t* dst = out.pixel(static_cast<std::uint32_t>(x0 + c0),
                                                  static_cast<std::uint32_t>(y0 + y));
                    for (std::size_t g = 0; g < count; ++g)
                        store_pixel(lines[y * kLanes + g], dst + g * 4);
                }
            }
        }
    });
    blur_scratch() = BlurScratch{};  // the workers' buffers go with their threads
    return out;
}

RgbaImage gaussian_blur_exact(const RgbaImage& image, double sigma) {
    RgbaImage out(image.width, image.height);
    if (image.empty()) return out;
    const std::ptrdiff_t W = image.width;
    const std::ptrdiff_t H = image.height;
    const std::ptrdiff_t radius = static_cast<std::ptrdiff_t>(std::ceil(4 * sigma));
    std::vector<double> kernel(2 * radius + 1);
    double total = 0;
    for (std::ptrdiff_t i = -radius; i <= radius; ++i)
        total += kernel[i + radius] = std::exp(-double(i * i) / (2 * sigma * sigma));
    for (double& k : kernel) k /= total;

    std::vector<double> rows(static_cast<std::size_t>(W * H * 4));
    for (std::ptrdiff_t y = 0; y < H; ++y)
        for (std::ptrdiff_t x = 0; x < W; ++x)
            for (int c = 0; c < 4; ++c) {
                double acc = 0;
                for (std::ptrdiff_t i = -radius; i <= radius; ++i) {
                    std::ptrdiff_t sx = std::clamp(x + i, std::ptrdiff_t{0}, W - 1);
                    acc += kernel[i + radius] * image.pixels[(y * W + sx) * 4 + c];
                }
                rows[(y * W + x) * 4 + c] = acc;
            }
    for (std::ptrdiff_t y = 0; y < H; ++y)
        for (std::ptrdiff_t x = 0; x < W; ++x)
            for (int c = 0; c < 4; ++c) {
                double acc = 0;
                for (std::ptrdiff_t i = -radius; i <= radius; ++i) {
                    std::ptrdiff_t sy = std::clamp(y + i, std::ptrdiff_t{0}, H - 1);
                    acc += kernel[i + radius] * rows[(sy * W + x) * 4 + c];
                }
                out.pixels[(y * W + x) * 4 + c] =
                    static_cast<std::uint8_t>(std::clamp(std::round(acc), 0.0, 255.0));
            }
    return out;
}

RgbaImage pixelate_region(const RgbaImage& image, std::uint32_t block, std::uint32_t x,
                          std::uint32_t y, std::uint32_t width, std::uint32_t height) {
    block = std::max<std::uint32_t>(block, 1);
    RgbaImage out(width, height);
    if (out.empty()) return out;
    // Pixels asked for outside the image stay transparent black.
    if (x >= image.width || y >= image.height) return out;
    const std::uint64_t x_end = std::min<std::uint64_t>(std::uint64_t{x} + width, image.width);
    const std::uint64_t y_end = std::min<std::uint64_t>(std::uint64_t{y} + height, image.height);
    for (std::uint64_t by = y / block * std::uint64_t{block}; by < y_end; by += block) {
        const std::uint64_t block_bottom = std::min<std::uint64_t>(by + block, image.height);
        for (std::uint64_t bx = x / block * std::uint64_t{block}; bx < x_end; bx += block) {
            const std::uint64_t block_right = std::min<std::uint64_t>(bx + block, image.width);
            std::uint64_t sums[4] = {0, 0, 0, 0};
            for (std::uint64_t py = by; py < block_bottom; ++py) {
                const std::uint8_t* p =
                    image.pixel(static_cast<std::uint32_t>(bx), static_cast<std::uint32_t>(py));
                for (std::uint64_t px = bx; px < block_right; ++px, p += 4)
                    for (int c = 0; c < 4; ++c) sums[c] += p[c];
            }
            const std::uint64_t count = (block_right - bx) * (block_bottom - by);
            std::uint8_t mean[4];
            for (int c = 0; c < 4; ++c) mean[c] = static_cast<std::uint8_t>(sums[c] / count);
            // Fill the part of the block inside the requested rectangle.
            const std::uint64_t fill_left = std::max<std::uint64_t>(bx, x);
            const std::uint64_t fill_right = std::min<std::uint64_t>(block_right, x_end);
            const std::uint64_t fill_top = std::max<std::uint64_t>(by, y);
            const std::uint64_t fill_bottom = std::min<std::uint64_t>(block_bottom, y_end);
            for (std::uint64_t py = fill_top; py < fill_bottom; ++py) {
                std::uint8_t* d = out.pixel(static_cast<std::uint32_t>(fill_left - x),
                                            static_cast<std::uint32_t>(py - y));
                for (std::uint64_t px = fill_left; px < fill_right; ++px, d += 4)
                    std::copy_n(mean, 4, d);
            }
        }
    }
    return out;
}

RgbaImage pixelate_image(const RgbaImage& image, std::uint32_t block) {
    return pixelate_region(image, block, 0, 0, image.width, image.height);
}

std::uint32_t pixelate_block_size(double box_width, double box_height) {
    const double n = std::round(std::min(std::abs(box_width), std::abs(box_height)) / 12);
    if (!(n >= 7)) return 6;
    if (n >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(n);
}

}  // namespace vindara
