#include "annotation/annotation_effects.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <vector>

#include "utilities/parallel_rows.h"

namespace vindara {

namespace {

// The Gaussian is run as a recursive filter: Deriche's fourth-order fit of
// exp(-n^2 / 2 sigma^2) by two damped cosine/sine terms, each a pair of
// complex poles. Every output costs the same few multiply-adds whatever the
// strength, and the fit stays within a tenth of a level of the sampled
// Gaussian, so the 8-bit result is off by rounding alone.
struct DericheTerm {
    double cos_weight, sin_weight, decay, frequency;
};
constexpr DericheTerm kDericheTerms[2] = {{1.680, 3.735, 1.783, 0.6318},
                                          {-0.6803, -0.2598, 1.723, 1.997}};

// One pole pair as a second-order recursion, run once forwards over the
// samples at and before n and once backwards over the samples after n; the
// output is the sum of both directions of both pairs.
struct PolePairFilter {
    float c0 = 0, c1 = 0;  // forwards:  c0 x[n] + c1 x[n-1] + d1 y[n-1] + d2 y[n-2]
    float e1 = 0, e2 = 0;  // backwards: e1 x[n+1] + e2 x[n+2] + d1 y[n+1] + d2 y[n+2]
    float d1 = 0, d2 = 0;
    // The outputs for an endless run of ones, which start both directions
    // as if the edge pixel went on for ever.
    float forward_gain = 0, backward_gain = 0;
};

struct RecursiveGaussian {
    PolePairFilter pairs[2];
};

RecursiveGaussian make_recursive_gaussian(double sigma) {
    using Complex = std::complex<double>;
    RecursiveGaussian g;
    double total = 0;
    Complex weights[2], poles[2];
    for (int k = 0; k < 2; ++k) {
        const DericheTerm& t = kDericheTerms[k];
        // h(n) = Re(A z^n) for n >= 0.
        weights[k] = Complex(t.cos_weight, -t.sin_weight);
        poles[k] = std::polar(std::exp(-t.decay / sigma), t.frequency / sigma);
        total += (weights[k] * (1.0 + poles[k]) / (1.0 - poles[k])).real();
    }
    for (int k = 0; k < 2; ++k) {
        const Complex a = weights[k] / total;
        const Complex z = poles[k];
        const double d1 = 2 * z.real();
        const double d2 = -std::norm(z);
        const double c0 = a.real();
        const double c1 = -(a * std::conj(z)).real();
        const double e1 = (a * z).real();
        const double e2 = d2 * a.real();
        PolePairFilter& f = g.pairs[k];
        f.c0 = static_cast<float>(c0);
        f.c1 = static_cast<float>(c1);
        f.e1 = static_cast<float>(e1);
        f.e2 = static_cast<float>(e2);
        f.d1 = static_cast<float>(d1);
        f.d2 = static_cast<float>(d2);
        f.forward_gain = static_cast<float>((c0 + c1) / (1 - d1 - d2));
        f.backward_gain = static_cast<float>((e1 + e2) / (1 - d1 - d2));
    }
    return g;
}

// Sixteen independent signals side by side. Wider than any vector register,
// the compiler splits it into as many as the target has, which keeps enough
// independent recursions in flight to hide the latency of each step.
typedef float Lanes __attribute__((vector_size(64)));
constexpr std::size_t kLanes = sizeof(Lanes) / sizeof(float);

// Loads and stores are macros rather than functions: a function passing a
// vector this wide by value would have an ABI that depends on the target.
#define VINDARA_LOAD_LANES(v, p) std::memcpy(&(v), (p), sizeof(Lanes))
#define VINDARA_STORE_LANES(p, v) std::memcpy((p), &(v), sizeof(Lanes))

struct PairLanes {
    Lanes c0, c1, e1, e2, d1, d2, forward_gain, backward_gain;
    explicit PairLanes(const PolePairFilter& p) {
        for (std::size_t i = 0; i < kLanes; ++i) {
            c0[i] = p.c0, c1[i] = p.c1, e1[i] = p.e1, e2[i] = p.e2;
            d1[i] = p.d1, d2[i] = p.d2;
            forward_gain[i] = p.forward_gain, backward_gain[i] = p.backward_gain;
        }
    }
};

// Blurs kLanes signals stored `stride` floats apart from one position to the
// next, `n` positions long, in place. `forward` is scratch for n positions.
[[gnu::always_inline]] inline void blur_lanes(float* data, std::size_t n, std::size_t stride,
                                              float* forward, const RecursiveGaussian& g) {
    const PairLanes a(g.pairs[0]);
    const PairLanes b(g.pairs[1]);

    // Forwards over the samples at and before each position; the edge sample
    // counts as repeated for ever before the start.
    Lanes x1;
    VINDARA_LOAD_LANES(x1, data);
    Lanes ya1 = a.forward_gain * x1, ya2 = ya1;
    Lanes yb1 = b.forward_gain * x1, yb2 = yb1;
    for (std::size_t i = 0; i < n; ++i) {
        Lanes x;
        VINDARA_LOAD_LANES(x, data + i * stride);
        const Lanes ya = a.c0 * x + a.c1 * x1 + a.d1 * ya1 + a.d2 * ya2;
        const Lanes yb = b.c0 * x + b.c1 * x1 + b.d1 * yb1 + b.d2 * yb2;
        ya2 = ya1, ya1 = ya, yb2 = yb1, yb1 = yb, x1 = x;
        const Lanes sum = ya + yb;
        VINDARA_STORE_LANES(forward + i * kLanes, sum);
    }
    // Backwards over the samples after it, likewise past the end.
    VINDARA_LOAD_LANES(x1, data + (n - 1) * stride);
    Lanes x2 = x1;
    ya1 = a.backward_gain * x1, ya2 = ya1;
    yb1 = b.backward_gain * x1, yb2 = yb1;
    for (std::size_t i = n; i-- > 0;) {
        const Lanes ya = a.e1 * x1 + a.e2 * x2 + a.d1 * ya1 + a.d2 * ya2;
        const Lanes yb = b.e1 * x1 + b.e2 * x2 + b.d1 * yb1 + b.d2 * yb2;
        ya2 = ya1, ya1 = ya, yb2 = yb1, yb1 = yb;
        x2 = x1;
        VINDARA_LOAD_LANES(x1, data + i * stride);
        Lanes sum;
        VINDARA_LOAD_LANES(sum, forward + i * kLanes);
        sum += ya + yb;
        VINDARA_STORE_LANES(data + i * stride, sum);
    }
}

// Columns are blurred in strips this many pixels wide, every row of a strip
// holding one sample of each of its signals; rows in groups of this many,
// interleaved so that each pixel position holds one sample of every signal.
// A strip touches every row of the image (a page each) on the way in and out,
// so strips are wide enough that the page misses stay few.
constexpr std::size_t kStripPixels = 32;
constexpr std::size_t kStripFloats = kStripPixels * 4;
constexpr std::size_t kRowGroup = 8;
constexpr std::size_t kGroupFloats = kRowGroup * 4;
static_assert(kStripFloats % kLanes == 0 && kGroupFloats % kLanes == 0);

// Blurs frames of F floats, `n` positions long, in place.
template <std::size_t F>
[[gnu::always_inline]] inline void blur_line(float* data, std::size_t n, float* forward,
                                             const RecursiveGaussian& g) {
    for (std::size_t lane = 0; lane < F; lane += kLanes) blur_lanes(data + lane, n, F, forward, g);
}

[[gnu::always_inline]] inline std::uint8_t to_level(float v) {
    v += 0.5f;
    v = v > 0.0f ? v : 0.0f;
    v = v < 255.0f ? v : 255.0f;
    return static_cast<std::uint8_t>(v);
}

// Where the compiler can, the two loops that do all the work are built
// again for the wider vector units with fused multiply-add, and the loader
// picks the best one the processor has.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define VINDARA_VECTOR_CLONES \
    __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define VINDARA_VECTOR_CLONES
#endif

// One strip of columns, `used` floats wide (at most kStripFloats), from
// `image` into `out`. `frames` holds kStripFloats floats per row.
VINDARA_VECTOR_CLONES
void blur_column_strip(const RgbaImage& image, RgbaImage& out, std::size_t x0, std::size_t used,
                       float* frames, float* forward, const RecursiveGaussian& g) {
    const std::size_t W = image.width;
    const std::size_t H = image.height;
    for (std::size_t y = 0; y < H; ++y) {
        const std::uint8_t* src = image.pixels.data() + (y * W + x0) * 4;
        float* frame = frames + y * kStripFloats;
        for (std::size_t f = 0; f < used; ++f) frame[f] = src[f];
        for (std::size_t f = used; f < kStripFloats; ++f) frame[f] = 0;
    }
    blur_line<kStripFloats>(frames, H, forward, g);
    for (std::size_t y = 0; y < H; ++y) {
        const float* frame = frames + y * kStripFloats;
        std::uint8_t* dst = out.pixels.data() + (y * W + x0) * 4;
        for (std::size_t f = 0; f < used; ++f) dst[f] = to_level(frame[f]);
    }
}

// One group of `rows` rows (at most kRowGroup) from y0, in place. Missing
// rows of a short group repeat its last row; they are blurred but never
// stored. `frames` holds kGroupFloats floats per pixel position.
VINDARA_VECTOR_CLONES
void blur_row_group(RgbaImage& image, std::size_t y0, std::size_t rows, float* frames,
                    float* forward, const RecursiveGaussian& g) {
    const std::size_t W = image.width;
    for (std::size_t r = 0; r < kRowGroup; ++r) {
        const std::uint8_t* src = image.pixels.data() + (y0 + std::min(r, rows - 1)) * W * 4;
        for (std::size_t x = 0; x < W; ++x)
            for (std::size_t c = 0; c < 4; ++c)
                frames[x * kGroupFloats + r * 4 + c] = src[x * 4 + c];
    }
    blur_line<kGroupFloats>(frames, W, forward, g);
    for (std::size_t r = 0; r < rows; ++r) {
        std::uint8_t* dst = image.pixels.data() + (y0 + r) * W * 4;
        for (std::size_t x = 0; x < W; ++x)
            for (std::size_t c = 0; c < 4; ++c)
                dst[x * 4 + c] = to_level(frames[x * kGroupFloats + r * 4 + c]);
    }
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
    const RecursiveGaussian g = make_recursive_gaussian(sigma);

    // The columns' result is rounded to 8 bits in `out` before the rows are
    // blurred in place. The filter's fit (under 0.13 of a level) and that
    // rounding (at most half a level, averaged by the rows' blur) stay below
    // one level together, so the result is at most one level from the
    // exactly rounded Gaussian, and no image-sized float buffer has to be
    // made and paged in for every blur.
    const auto strips = static_cast<std::uint32_t>((W + kStripPixels - 1) / kStripPixels);
    const auto groups = static_cast<std::uint32_t>((H + kRowGroup - 1) / kRowGroup);
    const unsigned workers = parallel_worker_count(std::max(strips, groups));
    const std::size_t frame_floats = std::max(H * kStripFloats, W * kGroupFloats);
    const std::size_t per_worker = frame_floats + std::max(W, H) * kLanes;
    // One block for all workers, allocated here and left uninitialised: a
    // block this size freed by the last blur comes back from the heap
    // instead of being paged in anew.
    const auto scratch = std::make_unique_for_overwrite<float[]>(per_worker * workers);
    auto frames_of = [&](unsigned worker) { return scratch.get() + per_worker * worker; };
    auto forward_of = [&](unsigned worker) { return frames_of(worker) + frame_floats; };

    // Columns first, in strips handed out across the threads: each row of a
    // strip is a short contiguous run, read and written in order. Then rows,
    // in place, a group at a time.
    parallel_for_rows(
        strips, 1,
        [&](unsigned worker, std::uint32_t begin, std::uint32_t end) {
            for (std::uint32_t strip = begin; strip < end; ++strip) {
                const std::size_t x0 = std::size_t{strip} * kStripPixels;
                blur_column_strip(image, out, x0, std::min(kStripPixels, W - x0) * 4,
                                  frames_of(worker), forward_of(worker), g);
            }
        },
        workers);
    parallel_for_rows(
        groups, 1,
        [&](unsigned worker, std::uint32_t begin, std::uint32_t end) {
            for (std::uint32_t group = begin; group < end; ++group) {
                const std::size_t y0 = std::size_t{group} * kRowGroup;
                blur_row_group(out, y0, std::min(kRowGroup, H - y0), frames_of(worker),
                               forward_of(worker), g);
            }
        },
        workers);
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
