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
// the cost per pixel does not grow with sigma. Four boxes keep the result
// within a level or two of the exact Gaussian.
constexpr int kBoxPasses = 4;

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

std::uint8_t to_byte(float v) {
    // The box weights are positive, so only rounding can reach past 255.
    return static_cast<std::uint8_t>(std::min(v + 0.5f, 255.0f));
}

constexpr std::size_t kColumnTile = 4;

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

    // Rows first, into a float image; then columns, a narrow tile at a time so
    // that the tile's whole height stays in the core's cache.
    auto rows_done = std::make_unique_for_overwrite<Pixel4[]>(W * H);
    parallel_for_rows(
        image.height, 16, "vindara-blur", [&](std::uint32_t begin, std::uint32_t end) {
            std::vector<Pixel4> lines(W + 2 * pad);
            std::vector<Pixel4> scratch(W + 2 * pad);
            for (std::uint32_t y = begin; y < end; ++y) {
                const std::uint8_t* src = image.pixel(0, y);
                for (std::size_t i = 0; i < W + 2 * pad; ++i) {
                    const std::uint8_t* p = src + clamp_index(static_cast<std::ptrdiff_t>(i) -
                                                                  static_cast<std::ptrdiff_t>(pad),
                                                              W) *
                                                      4;
                    lines[i] = Pixel4{float(p[0]), float(p[1]), float(p[2]), float(p[3])};
                }
                box_cascade<1>(lines, scratch, W, filter);
                std::copy_n(lines.data(), W, rows_done.get() + y * W);
            }
        });

    const std::uint32_t tiles = static_cast<std::uint32_t>((W + kColumnTile - 1) / kColumnTile);
    parallel_for_rows(tiles, 8, "vindara-blur", [&](std::uint32_t begin, std::uint32_t end) {
        std::vector<Pixel4> lines((H + 2 * pad) * kColumnTile);
        std::vector<Pixel4> scratch((H + 2 * pad) * kColumnTile);
        for (std::uint32_t tile = begin; tile < end; ++tile) {
            const std::size_t x0 = tile * kColumnTile;
            for (std::size_t i = 0; i < H + 2 * pad; ++i) {
                const Pixel4* row =
                    rows_done.get() +
                    clamp_index(static_cast<std::ptrdiff_t>(i) - static_cast<std::ptrdiff_t>(pad),
                                H) *
                        W;
                for (std::size_t c = 0; c < kColumnTile; ++c)
                    lines[i * kColumnTile + c] = row[std::min(x0 + c, W - 1)];
            }
            box_cascade<kColumnTile>(lines, scratch, H, filter);
            const std::size_t columns = std::min(kColumnTile, W - x0);
            for (std::size_t y = 0; y < H; ++y) {
                std::uint8_t* dst =
                    out.pixel(static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y));
                for (std::size_t c = 0; c < columns; ++c) {
                    const Pixel4 v = lines[y * kColumnTile + c];
                    for (int k = 0; k < 4; ++k) dst[c * 4 + k] = to_byte(v[k]);
                }
            }
        }
    });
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
