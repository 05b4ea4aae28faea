#include "utilities/image_resize.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>
#include <numeric>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "utilities/parallel_rows.h"

namespace vindara {

namespace {

constexpr double kLobes = 3.0;

double lanczos3(double x) {
    x = std::fabs(x);
    if (x < 1e-9) return 1.0;
    if (x >= kLobes) return 0.0;
    const double px = std::numbers::pi * x;
    return kLobes * std::sin(px) * std::sin(px / kLobes) / (px * px);
}

// The filter taps of every output position along one axis: output i reads
// source positions first[i] .. first[i] + count[i] - 1 with the weights
// weights[i * stride ...], which add up to 1.
struct AxisTaps {
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> count;
    std::vector<float> weights;
    std::size_t stride = 0;
};

AxisTaps axis_taps(std::uint32_t source_length, std::uint32_t target_length) {
    const double scale = double(source_length) / double(target_length);
    // Shrinking stretches the kernel over the source so that every source
    // pixel contributes; enlarging keeps it at its own width.
    const double filter_scale = std::max(scale, 1.0);
    const double support = kLobes * filter_scale;

    AxisTaps taps;
    taps.stride = std::size_t(std::ceil(2.0 * support)) + 2;
    taps.first.resize(target_length);
    taps.count.resize(target_length);
    taps.weights.assign(std::size_t(target_length) * taps.stride, 0.0f);
    std::vector<double> raw(taps.stride);
    for (std::uint32_t i = 0; i < target_length; ++i) {
        const double center = (double(i) + 0.5) * scale;
        auto low = std::int64_t(std::floor(center - support));
        auto high = std::int64_t(std::ceil(center + support));
        low = std::max<std::int64_t>(low, 0);
        high = std::min<std::int64_t>(high, source_length);
        double sum = 0.0;
        std::size_t n = 0;
        for (std::int64_t j = low; j < high && n < taps.stride; ++j, ++n) {
            raw[n] = lanczos3((double(j) + 0.5 - center) / filter_scale);
            sum += raw[n];
        }
        // Near the edges part of the kernel falls outside the image; the
        // taps that remain are scaled up to keep the brightness.
        if (std::fabs(sum) < 1e-12) {
            raw[0] = 1.0;
            n = std::max<std::size_t>(n, 1);
            sum = 1.0;
            for (std::size_t k = 1; k < n; ++k) raw[k] = 0.0;
        }
        taps.first[i] = std::uint32_t(low);
        taps.count[i] = std::uint32_t(n);
        for (std::size_t k = 0; k < n; ++k)
            taps.weights[std::size_t(i) * taps.stride + k] = float(raw[k] / sum);
    }
    return taps;
}

// One source row as premultiplied floats (0..255 per channel).
void premultiply_row(const std::uint8_t* row, std::uint32_t width, float* out) {
    for (std::uint32_t x = 0; x < width; ++x) {
        const float a = row[4 * x + 3];
        const float f = a * (1.0f / 255.0f);
        out[4 * x + 0] = row[4 * x + 0] * f;
        out[4 * x + 1] = row[4 * x + 1] * f;
        out[4 * x + 2] = row[4 * x + 2] * f;
        out[4 * x + 3] = a;
    }
}

void resample_row(const float* source, const AxisTaps& taps, std::uint32_t target_width,
                  float* out) {
    for (std::uint32_t i = 0; i < target_width; ++i) {
        const float* w = taps.weights.data() + std::size_t(i) * taps.stride;
        const float* p = source + std::size_t(taps.first[i]) * 4;
        float r = 0, g = 0, b = 0, a = 0;
        for (std::uint32_t k = 0; k < taps.count[i]; ++k, p += 4) {
            r += w[k] * p[0];
            g += w[k] * p[1];
            b += w[k] * p[2];
            a += w[k] * p[3];
        }
        out[4 * i + 0] = r;
        out[4 * i + 1] = g;
        out[4 * i + 2] = b;
        out[4 * i + 3] = a;
    }
}

std::uint8_t to_byte(float value) {
    return std::uint8_t(std::clamp(value, 0.0f, 255.0f) + 0.5f);
}

void unpremultiply_row(const float* source, std::uint32_t width, std::uint8_t* out) {
    for (std::uint32_t x = 0; x < width; ++x) {
        const float a = std::clamp(source[4 * x + 3], 0.0f, 255.0f);
        if (a < 0.5f) {
            out[4 * x + 0] = out[4 * x + 1] = out[4 * x + 2] = out[4 * x + 3] = 0;
            continue;
        }
        const float f = 255.0f / a;
        out[4 * x + 0] = to_byte(source[4 * x + 0] * f);
        out[4 * x + 1] = to_byte(source[4 * x + 1] * f);
        out[4 * x + 2] = to_byte(source[4 * x + 2] * f);
        out[4 * x + 3] = to_byte(a);
    }
}


// ---- Opaque images in fixed point ------------------------------------------
//
// Captures are opaque, and opaque pixels need no premultiplying: their
// channels are filtered as they are, in 16-bit fixed point with SSE2
// multiply-adds, eight products a step. Each output row is made on its own:
// the source rows under its kernel are filtered down, straight from their
// bytes, into one row as wide as the source, and that row is filtered
// across. Nothing larger than a row is allocated, and a source row is read
// by the few output rows that cover it while it is still in cache.
#if defined(__SSE2__)

// Weights carry 14 fraction bits and add up to exactly 1 << 14, so a flat
// colour stays exact; the intermediate row keeps 6 fraction bits, with room
// for the kernel's overshoot below 0 and above 255.
constexpr int kWeightBits = 14;
constexpr int kMiddleBits = 6;

// Taps taken two at a time: output i reads positions start[i] ..
// start[i] + 2 * pairs - 1, start[i] even. The taps added to reach that
// shape weigh 0.
struct PairedTaps {
    std::vector<std::uint32_t> start;
    std::uint32_t pairs = 0;
    std::vector<std::int16_t> weights;  // 2 * pairs per output
    // Whether 16 bits hold every weight and no sum can overflow: at most 2
    // for the magnitudes of one output's weights. Only weights renormalised
    // at an edge of a tiny image come near that.
    bool fits = true;
};

// `multiple`: the number of pairs is rounded up to a multiple of it.
PairedTaps paired_taps(const AxisTaps& taps, std::uint32_t multiple) {
    PairedTaps paired;
    const std::size_t outputs = taps.first.size();
    for (std::size_t i = 0; i < outputs; ++i)
        paired.pairs = std::max(paired.pairs, ((taps.first[i] & 1u) + taps.count[i] + 1) / 2);
    paired.pairs = (paired.pairs + multiple - 1) / multiple * multiple;
    paired.start.resize(outputs);
    paired.weights.assign(outputs * 2 * paired.pairs, 0);
    for (std::size_t i = 0; i < outputs; ++i) {
        paired.start[i] = taps.first[i] & ~1u;
        std::int16_t* out = paired.weights.data() + i * 2 * paired.pairs + (taps.first[i] & 1u);
        const float* w = taps.weights.data() + i * taps.stride;
        int sum = 0;
        std::uint32_t largest = 0;
        for (std::uint32_t k = 0; k < taps.count[i]; ++k) {
            out[k] = std::int16_t(std::clamp<long>(
                std::lround(double(w[k]) * double(1 << kWeightBits)), -32768, 32767));
            sum += out[k];
            if (std::abs(out[k]) > std::abs(out[largest])) largest = k;
        }
        const double magnitude = std::accumulate(w, w + taps.count[i], 0.0, [](double total, float v) {
            return total + std::fabs(double(v));
        });
        if (magnitude > 2.0) {
            paired.fits = false;
            return paired;
        }
        // Rounding each weight can leave the sum a little off; the largest
        // weight takes the difference.
        out[largest] = std::int16_t(out[largest] + (1 << kWeightBits) - sum);
    }
    return paired;
}

// Each pair of weights as one 32-bit lane, w0 in the low half: spread over
// a register it matches a pair of 16-bit values (r0 r1, or row k and k + 1).
std::vector<std::int32_t> spread_pairs(const PairedTaps& taps) {
    std::vector<std::int32_t> spread(taps.weights.size() / 2);
    for (std::size_t j = 0; j < spread.size(); ++j)
        spread[j] = std::int32_t(std::uint32_t(std::uint16_t(taps.weights[2 * j])) |
                                 (std::uint32_t(std::uint16_t(taps.weights[2 * j + 1])) << 16));
    return spread;
}

struct OpaquePlan {
    PairedTaps down;
    PairedTaps across;
    std::vector<std::int32_t> down_pairs;
    // Each across pair four times over, as the register it is multiplied by.
    std::vector<std::int32_t> across_lanes;
    // The intermediate row in pixels: the source width and room for the
    // zero-weight taps past its end, in whole pairs.
    std::size_t middle_pixels = 0;
    bool avx2 = false;
};

constexpr int kDownShift = kWeightBits - kMiddleBits;
constexpr int kAcrossShift = kWeightBits + kMiddleBits;

// The intermediate row holds pixels in pairs, channel by channel:
// r0 r1 g0 g1 b0 b1 a0 a1.
inline std::size_t middle_index(std::uint32_t x, std::uint32_t channel) {
    return std::size_t(x & ~1u) * 4 + 2 * channel + (x & 1u);
}

// Down, for columns from `x` on, one at a time.
void filter_down_scalar(const std::uint8_t* const* rows, const std::int16_t* w, std::uint32_t taps,
                        std::uint32_t x, std::uint32_t width, std::int16_t* middle) {
    for (; x < width; ++x)
        for (std::uint32_t c = 0; c < 4; ++c) {
            std::int32_t sum = 0;
            for (std::uint32_t k = 0; k < taps; ++k) sum += w[k] * rows[k][4 * x + c];
            const std::int32_t value = (sum + (1 << (kDownShift - 1))) >> kDownShift;
            middle[middle_index(x, c)] = std::int16_t(std::clamp(value, -32768, 32767));
        }
}

// Down, four pixels a step; returns the first column it left undone.
std::uint32_t filter_down_sse2(const std::uint8_t* const* rows, const std::int32_t* pairs,
                               std::uint32_t pair_count, std::uint32_t width,
                               std::int16_t* middle) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i round = _mm_set1_epi32(1 << (kDownShift - 1));
    std::uint32_t x = 0;
    for (; x + 4 <= width; x += 4) {
        __m128i p0 = zero, p1 = zero, p2 = zero, p3 = zero;
        for (std::uint32_t m = 0; m < pair_count; ++m) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * m] + 4 * x));
            const __m128i b =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * m + 1] + 4 * x));
            const __m128i w = _mm_set1_epi32(pairs[m]);
            const __m128i alo = _mm_unpacklo_epi8(a, zero), blo = _mm_unpacklo_epi8(b, zero);
            const __m128i ahi = _mm_unpackhi_epi8(a, zero), bhi = _mm_unpackhi_epi8(b, zero);
            p0 = _mm_add_epi32(p0, _mm_madd_epi16(_mm_unpacklo_epi16(alo, blo), w));
            p1 = _mm_add_epi32(p1, _mm_madd_epi16(_mm_unpackhi_epi16(alo, blo), w));
            p2 = _mm_add_epi32(p2, _mm_madd_epi16(_mm_unpacklo_epi16(ahi, bhi), w));
            p3 = _mm_add_epi32(p3, _mm_madd_epi16(_mm_unpackhi_epi16(ahi, bhi), w));
        }
        auto scaled = [&](__m128i v) {
            return _mm_srai_epi32(_mm_add_epi32(v, round), kDownShift);
        };
        // r0 g0 b0 a0 r1 g1 b1 a1, stored as r0 r1 g0 g1 b0 b1 a0 a1.
        const __m128i first = _mm_packs_epi32(scaled(p0), scaled(p1));
        const __m128i second = _mm_packs_epi32(scaled(p2), scaled(p3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(middle + 4 * x),
                         _mm_unpacklo_epi16(first, _mm_unpackhi_epi64(first, first)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(middle + 4 * x + 8),
                         _mm_unpacklo_epi16(second, _mm_unpackhi_epi64(second, second)));
    }
    return x;
}

void filter_across_sse2(const std::int16_t* middle, const OpaquePlan& plan,
                        std::uint32_t target_width, std::uint8_t* out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i round = _mm_set1_epi32(1 << (kAcrossShift - 1));
    const auto* pixel_pairs = reinterpret_cast<const __m128i*>(middle);
    const std::uint32_t pair_count = plan.across.pairs;
    for (std::uint32_t i = 0; i < target_width; ++i) {
        const __m128i* p = pixel_pairs + plan.across.start[i] / 2;
        const std::int32_t* w = plan.across_lanes.data() + std::size_t(i) * pair_count * 4;
        __m128i sum = zero;
        for (std::uint32_t m = 0; m < pair_count; ++m)
            sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_loadu_si128(p + m),
                                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 4 * m))));
        sum = _mm_srai_epi32(_mm_add_epi32(sum, round), kAcrossShift);
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(sum, zero), zero);
        const auto value = std::uint32_t(_mm_cvtsi128_si32(bytes));
        std::memcpy(out + 4 * i, &value, 4);
    }
}

#if defined(__x86_64__) || defined(__i386__)
#define VINDARA_RESIZE_AVX2 1

// The same two steps eight pixels, or two pairs, at a time on processors
// that have AVX2 (chosen when the plan is made).
__attribute__((target("avx2"))) std::uint32_t filter_down_avx2(const std::uint8_t* const* rows,
                                                               const std::int32_t* pairs,
                                                               std::uint32_t pair_count,
                                                               std::uint32_t width,
                                                               std::int16_t* middle) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i round = _mm256_set1_epi32(1 << (kDownShift - 1));
    std::uint32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        // Each 128-bit half works on its own four pixels, as the SSE2 step.
        __m256i p0 = zero, p1 = zero, p2 = zero, p3 = zero;
        for (std::uint32_t m = 0; m < pair_count; ++m) {
            const __m256i a =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * m] + 4 * x));
            const __m256i b =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * m + 1] + 4 * x));
            const __m256i w = _mm256_set1_epi32(pairs[m]);
            const __m256i alo = _mm256_unpacklo_epi8(a, zero), blo = _mm256_unpacklo_epi8(b, zero);
            const __m256i ahi = _mm256_unpackhi_epi8(a, zero), bhi = _mm256_unpackhi_epi8(b, zero);
            p0 = _mm256_add_epi32(p0, _mm256_madd_epi16(_mm256_unpacklo_epi16(alo, blo), w));
            p1 = _mm256_add_epi32(p1, _mm256_madd_epi16(_mm256_unpackhi_epi16(alo, blo), w));
            p2 = _mm256_add_epi32(p2, _mm256_madd_epi16(_mm256_unpacklo_epi16(ahi, bhi), w));
            p3 = _mm256_add_epi32(p3, _mm256_madd_epi16(_mm256_unpackhi_epi16(ahi, bhi), w));
        }
        p0 = _mm256_srai_epi32(_mm256_add_epi32(p0, round), kDownShift);
        p1 = _mm256_srai_epi32(_mm256_add_epi32(p1, round), kDownShift);
        p2 = _mm256_srai_epi32(_mm256_add_epi32(p2, round), kDownShift);
        p3 = _mm256_srai_epi32(_mm256_add_epi32(p3, round), kDownShift);
        // Halves: pixels 0,1 | 4,5 and 2,3 | 6,7.
        __m256i first = _mm256_packs_epi32(p0, p1);
        __m256i second = _mm256_packs_epi32(p2, p3);
        first = _mm256_unpacklo_epi16(first, _mm256_unpackhi_epi64(first, first));
        second = _mm256_unpacklo_epi16(second, _mm256_unpackhi_epi64(second, second));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(middle + 4 * x),
                            _mm256_permute2x128_si256(first, second, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(middle + 4 * x + 16),
                            _mm256_permute2x128_si256(first, second, 0x31));
    }
    return x;
}

__attribute__((target("avx2"))) void filter_across_avx2(const std::int16_t* middle,
                                                        const OpaquePlan& plan,
                                                        std::uint32_t target_width,
                                                        std::uint8_t* out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i round = _mm_set1_epi32(1 << (kAcrossShift - 1));
    const std::uint32_t pair_count = plan.across.pairs;  // even with AVX2
    for (std::uint32_t i = 0; i < target_width; ++i) {
        const std::int16_t* p = middle + std::size_t(plan.across.start[i]) * 4;
        const std::int32_t* w = plan.across_lanes.data() + std::size_t(i) * pair_count * 4;
        __m256i sum = _mm256_setzero_si256();
        for (std::uint32_t m = 0; m < pair_count; m += 2)
            sum = _mm256_add_epi32(
                sum, _mm256_madd_epi16(
                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 8 * m)),
                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 4 * m))));
        __m128i total = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
        total = _mm_srai_epi32(_mm_add_epi32(total, round), kAcrossShift);
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(total, zero), zero);
        const auto value = std::uint32_t(_mm_cvtsi128_si32(bytes));
        std::memcpy(out + 4 * i, &value, 4);
    }
}
#endif

// Whether every pixel of the rows is opaque.
bool rows_opaque(const RgbaImage& source, std::uint32_t first, std::uint32_t end) {
    const std::uint8_t* p = source.pixel(0, first);
    const std::size_t bytes = std::size_t(end - first) * source.width * 4;
    __m128i seen = _mm_set1_epi8(char(0xFF));
    std::size_t i = 0;
    for (; i + 64 <= bytes; i += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 48));
        seen = _mm_and_si128(seen, _mm_and_si128(_mm_and_si128(a, b), _mm_and_si128(c, d)));
    }
    // Pixels start on multiples of four bytes, so the alpha bytes are those
    // of the top byte of each 32-bit lane.
    const __m128i alpha = _mm_or_si128(seen, _mm_set1_epi32(0x00FFFFFF));
    bool opaque = _mm_movemask_epi8(_mm_cmpeq_epi8(alpha, _mm_set1_epi8(char(0xFF)))) == 0xFFFF;
    for (i += 3; opaque && i < bytes; i += 4) opaque = p[i] == 255;
    return opaque;
}

// Output rows [begin, end) through the fixed-point path; false when a source
// row they read is not opaque.
bool resample_opaque_rows(const RgbaImage& source, const OpaquePlan& plan, std::uint32_t begin,
                          std::uint32_t end, RgbaImage& target) {
    const std::uint32_t taps = 2 * plan.down.pairs;
    const std::uint32_t first_row = plan.down.start[begin];
    const std::uint32_t end_row = std::min(source.height, plan.down.start[end - 1] + taps);
    if (!rows_opaque(source, first_row, end_row)) return false;

    std::vector<const std::uint8_t*> rows(taps);
    // Past the source's width only zero-weight taps read; zero keeps them
    // defined.
    std::vector<std::int16_t> middle(plan.middle_pixels * 4, 0);
    for (std::uint32_t y = begin; y < end; ++y) {
        for (std::uint32_t k = 0; k < taps; ++k)
            // A padding tap weighs 0 and reads the last row rather than past it.
            rows[k] = source.pixel(0, std::min(plan.down.start[y] + k, source.height - 1));
        const std::int32_t* pairs = plan.down_pairs.data() + std::size_t(y) * plan.down.pairs;
        const std::int16_t* w = plan.down.weights.data() + std::size_t(y) * taps;
        std::uint8_t* out = target.pixel(0, y);
#if VINDARA_RESIZE_AVX2
        if (plan.avx2) {
            const std::uint32_t x =
                filter_down_avx2(rows.data(), pairs, plan.down.pairs, source.width, middle.data());
            filter_down_scalar(rows.data(), w, taps, x, source.width, middle.data());
            filter_across_avx2(middle.data(), plan, target.width, out);
            continue;
        }
#endif
        const std::uint32_t x =
            filter_down_sse2(rows.data(), pairs, plan.down.pairs, source.width, middle.data());
        filter_down_scalar(rows.data(), w, taps, x, source.width, middle.data());
        filter_across_sse2(middle.data(), plan, target.width, out);
    }
    return true;
}

// The whole image through the fixed-point path; false when it is not opaque
// (or its weights do not fit), and `target` is then to be made again.
bool resample_opaque(const RgbaImage& source, const AxisTaps& across_taps,
                     const AxisTaps& down_taps, RgbaImage& target) {
    OpaquePlan plan;
#if VINDARA_RESIZE_AVX2
    plan.avx2 = __builtin_cpu_supports("avx2");
#endif
    plan.down = paired_taps(down_taps, 1);
    plan.across = paired_taps(across_taps, plan.avx2 ? 2 : 1);
    if (!plan.down.fits || !plan.across.fits) return false;
    plan.down_pairs = spread_pairs(plan.down);
    for (std::int32_t pair : spread_pairs(plan.across)) plan.across_lanes.insert(plan.across_lanes.end(), 4, pair);
    std::size_t reach = source.width;
    for (std::uint32_t start : plan.across.start)
        reach = std::max<std::size_t>(reach, std::size_t(start) + 2 * plan.across.pairs);
    plan.middle_pixels = (reach + 1) & ~std::size_t(1);

    std::atomic<bool> translucent{false};
    const std::uint32_t chunk = std::max<std::uint32_t>(1, target.height / 32);
    parallel_for_rows(target.height, chunk, [&](std::uint32_t begin, std::uint32_t end) {
        if (translucent.load(std::memory_order_relaxed)) return;
        if (!resample_opaque_rows(source, plan, begin, end, target))
            translucent.store(true, std::memory_order_relaxed);
    });
    return !translucent.load();
}

#endif

// ---- Any image, premultiplied in floating point -----------------------------

void resample_premultiplied(const RgbaImage& source, const AxisTaps& across,
                            const AxisTaps& down, RgbaImage& target) {
    const ImageSize size{target.width, target.height};
    const std::size_t row_floats = std::size_t(size.width) * 4;

    // Each band of output rows filters, across, only the source rows its
    // taps read, then down; bands share nothing but the read-only source.
    const std::uint32_t chunk = std::max<std::uint32_t>(8, size.height / 16);
    parallel_for_rows(size.height, chunk, [&](std::uint32_t begin, std::uint32_t end) {
        const std::uint32_t low = down.first[begin];
        std::uint32_t high = low;
        for (std::uint32_t y = begin; y < end; ++y)
            high = std::max(high, down.first[y] + down.count[y]);

        std::vector<float> source_row(std::size_t(source.width) * 4);
        std::vector<float> band(std::size_t(high - low) * row_floats);
        for (std::uint32_t y = low; y < high; ++y) {
            premultiply_row(source.pixel(0, y), source.width, source_row.data());
            resample_row(source_row.data(), across, size.width,
                         band.data() + std::size_t(y - low) * row_floats);
        }

        std::vector<float> sum(row_floats);
        for (std::uint32_t y = begin; y < end; ++y) {
            std::fill(sum.begin(), sum.end(), 0.0f);
            const float* w = down.weights.data() + std::size_t(y) * down.stride;
            for (std::uint32_t k = 0; k < down.count[y]; ++k) {
                const float* row = band.data() + std::size_t(down.first[y] + k - low) * row_floats;
                const float weight = w[k];
                for (std::size_t x = 0; x < row_floats; ++x) sum[x] += weight * row[x];
            }
            unpremultiply_row(sum.data(), size.width, target.pixel(0, y));
        }
    });
}

}  // namespace

ImageSize fit_within(std::uint32_t width, std::uint32_t height, std::uint32_t max_side) {
    const std::uint32_t longer = std::max(width, height);
    if (longer <= max_side || longer == 0) return {width, height};
    const double factor = double(max_side) / double(longer);
    auto side = [factor](std::uint32_t length) {
        return std::max<std::uint32_t>(1, std::uint32_t(std::round(double(length) * factor)));
    };
    return {side(width), side(height)};
}

RgbaImage resize_lanczos3(const RgbaImage& source, ImageSize size) {
    RgbaImage target;
    target.width = size.width;
    target.height = size.height;
    target.pixels.resize(std::size_t(size.width) * size.height * 4);
    if (size.width == 0 || size.height == 0) return target;
    if (source.empty() || source.pixels.size() < std::size_t(source.width) * source.height * 4) {
        std::fill(target.pixels.begin(), target.pixels.end(), std::uint8_t{0});
        return target;
    }
    if (source.width == size.width && source.height == size.height) return source;

    const AxisTaps across = axis_taps(source.width, size.width);
    const AxisTaps down = axis_taps(source.height, size.height);
#if defined(__SSE2__)
    if (resample_opaque(source, across, down, target)) return target;
#endif
    resample_premultiplied(source, across, down, target);
    return target;
}

}  // namespace vindara
