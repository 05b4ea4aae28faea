/*
 * Converts one raw frame in a packed RGB-family, NV12/NV21 or I420 layout into tightly packed
 * RGBA, four bytes per pixel in R, G, B, A order. convert_frame_to_rgba checks the size and byte
 * count, then dispatches either to a packed converter, which reorders bytes through packed_rows,
 * or to a YUV converter. A YUV converter splits rows into bands with for_each_row_band and runs
 * yuv_row_nv or yuv_row_planar on each row. Within a row, an AVX2 loop runs first when the
 * processor has it, then an SSE2 loop of eight pixels, then a scalar tail, each starting where the
 * previous one stopped. All three evaluate the same single-precision expression in the same order,
 * and the reference namespace holds plain per-pixel forms for comparison.
 */
#include "capture/engine/frame_conversion.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "capture/engine/parallel_rows.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vindara {

namespace {

// BT.601, limited range, as single-precision constants.
constexpr float kLuma = 1.164383f;
constexpr float kRedV = 1.596027f;
constexpr float kGreenU = 0.391762f;
constexpr float kGreenV = 0.812968f;
constexpr float kBlueU = 2.017232f;

// Round half away from zero, then clamp to a byte, without calling roundf so
// the same steps vectorise. For 0 < v < 255, v - trunc(v) is exact.
inline std::uint8_t to_channel(float v) {
    // The negated test also sends NaN to 0, along with every value at or below zero, where
    // rounding could only give 0 or less.
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    const int t = static_cast<int>(v);
    // Adds one when the fractional part is at least one half: for 127.5, t is 127 and the fraction
    // is 0.5, giving 128, as std::round does for positive values.
    const int rounded = t + ((v - static_cast<float>(t)) >= 0.5f ? 1 : 0);
    return static_cast<std::uint8_t>(std::min(rounded, 255));
}

// Writes one RGBA pixel from a luma byte and the chroma pair of its two-pixel group; alpha is
// always 255.
inline void yuv_pixel(int y, int u, int v, std::uint8_t* out) {
    // Luma below 16 is clamped so that yp is never negative. Example: y = 235 and u = v = 128 give
    // yp = 219 × 1.164383 ≈ 254.99988 with zero chroma terms, so every channel rounds to 255; y =
    // 16 gives 0.
    const float yp = static_cast<float>(std::max(y - 16, 0)) * kLuma;
    const float up = static_cast<float>(u - 128);
    const float vp = static_cast<float>(v - 128);
    out[0] = to_channel(yp + kRedV * vp);
    // The U term is subtracted before the V term; the SIMD forms and the reference keep this order
    // because float subtraction is not associative, and a different order could change a rounded
    // byte.
    out[1] = to_channel((yp - kGreenU * up) - kGreenV * vp);
    out[2] = to_channel(yp + kBlueU * up);
    out[3] = 255;
}

#if defined(__SSE2__)
// Eight output pixels of one row from eight luma bytes and four chroma
// values each of U and V (one per pair of pixels).
struct Simd {
    // The same rounding as to_channel, without the clamp: truncate toward zero, then add one where
    // the fraction is at least 0.5. The compare gives an all-ones mask, which is -1 as an integer,
    // hence the subtraction. Negative inputs have a fraction of zero or less and never round up;
    // channel_bytes does the clamping.
    static inline __m128i round_clamp(__m128 v) {
        const __m128i t = _mm_cvttps_epi32(v);
        const __m128 frac = _mm_sub_ps(v, _mm_cvtepi32_ps(t));
        const __m128i up = _mm_castps_si128(_mm_cmpge_ps(frac, _mm_set1_ps(0.5f)));
        return _mm_sub_epi32(t, up);  // the mask is -1 where we round up
    }

    static inline __m128i channel_bytes(__m128 lo, __m128 hi) {
        // packs saturates the eight int32 results to int16, then packus saturates them to unsigned
        // bytes, so out-of-range values become 0 or 255; the eight bytes land in the low half,
        // repeated in the high half.
        const __m128i words = _mm_packs_epi32(round_clamp(lo), round_clamp(hi));
        return _mm_packus_epi16(words, words);  // saturates to 0..255
    }

    // luma: 8 bytes in the low half; u, v: 4 int32 lanes of chroma - 128 as float.
    static inline void eight_pixels(__m128i luma8, __m128 up4, __m128 vp4, std::uint8_t* out) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i luma16 = _mm_unpacklo_epi8(luma8, zero);
        // Luma is widened to 16-bit lanes so that subtracting 16 can go negative; the max with
        // zero matches std::max(y - 16, 0) in yuv_pixel.
        const __m128i luma_off = _mm_max_epi16(_mm_sub_epi16(luma16, _mm_set1_epi16(16)), zero);
        const __m128 y_lo =
            _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(luma_off, zero)), _mm_set1_ps(kLuma));
        const __m128 y_hi =
            _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(luma_off, zero)), _mm_set1_ps(kLuma));
        // Each chroma value is duplicated for its two pixels: u0,u0,u1,u1 for pixels 0-3 and
        // u2,u2,u3,u3 for pixels 4-7.
        const __m128 u_lo = _mm_unpacklo_ps(up4, up4);
        const __m128 u_hi = _mm_unpackhi_ps(up4, up4);
        const __m128 v_lo = _mm_unpacklo_ps(vp4, vp4);
        const __m128 v_hi = _mm_unpackhi_ps(vp4, vp4);

        const __m128 kr = _mm_set1_ps(kRedV);
        const __m128 kgu = _mm_set1_ps(kGreenU);
        const __m128 kgv = _mm_set1_ps(kGreenV);
        const __m128 kb = _mm_set1_ps(kBlueU);
        const __m128i r = channel_bytes(_mm_add_ps(y_lo, _mm_mul_ps(kr, v_lo)),
                                        _mm_add_ps(y_hi, _mm_mul_ps(kr, v_hi)));
        const __m128i g = channel_bytes(
            _mm_sub_ps(_mm_sub_ps(y_lo, _mm_mul_ps(kgu, u_lo)), _mm_mul_ps(kgv, v_lo)),
            _mm_sub_ps(_mm_sub_ps(y_hi, _mm_mul_ps(kgu, u_hi)), _mm_mul_ps(kgv, v_hi)));
        const __m128i b = channel_bytes(_mm_add_ps(y_lo, _mm_mul_ps(kb, u_lo)),
                                        _mm_add_ps(y_hi, _mm_mul_ps(kb, u_hi)));
        // Interleaving r with g, and b with 0xFF, gives byte pairs; interleaving those pairs as
        // 16-bit units then yields r, g, b, 255 for each pixel, 32 output bytes in two stores.
        const __m128i rg = _mm_unpacklo_epi8(r, g);
        const __m128i ba = _mm_unpacklo_epi8(b, _mm_set1_epi8(static_cast<char>(0xFF)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(rg, ba));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi16(rg, ba));
    }

    // Four consecutive bytes of a planar chroma row are zero-extended to 32-bit lanes and centred
    // on 128 as floats, the form eight_pixels expects.
    static inline __m128 chroma4(std::uint32_t four_bytes) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i bytes = _mm_cvtsi32_si128(static_cast<int>(four_bytes));
        const __m128i words = _mm_unpacklo_epi8(bytes, zero);
        const __m128i dwords = _mm_unpacklo_epi16(words, zero);
        return _mm_cvtepi32_ps(_mm_sub_epi32(dwords, _mm_set1_epi32(128)));
    }

    // Reads exactly eight bytes, so the caller needs only eight readable bytes at p.
    static inline __m128i load8(const std::uint8_t* p) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    }

    static inline std::uint32_t load4(const std::uint8_t* p) {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
};
#endif

#if defined(__x86_64__)
// Sixteen pixels a step in 256-bit registers, for processors that have AVX2.
// Every step is the same single-precision operation as in the narrower forms,
// in the same order, so the results are the same bits.
namespace wide {

// The 256-bit counterpart of Simd::round_clamp, step for step; _CMP_GE_OQ is an ordered
// greater-or-equal, like _mm_cmpge_ps.
__attribute__((target("avx2"))) inline __m256i round_clamp(__m256 v) {
    const __m256i t = _mm256_cvttps_epi32(v);
    const __m256 frac = _mm256_sub_ps(v, _mm256_cvtepi32_ps(t));
    const __m256i up = _mm256_castps_si256(_mm256_cmp_ps(frac, _mm256_set1_ps(0.5f), _CMP_GE_OQ));
    return _mm256_sub_epi32(t, up);
}

// Pixels 0-7 in `lo` and 8-15 in `hi` → sixteen saturated bytes in order.
__attribute__((target("avx2"))) inline __m128i channel_bytes(__m256 lo, __m256 hi) {
    const __m256i words = _mm256_packs_epi32(round_clamp(lo), round_clamp(hi));
    // packs works within each 128-bit half: put the pixels back in order.
    const __m256i ordered = _mm256_permute4x64_epi64(words, 0xD8);
    return _mm_packus_epi16(_mm256_castsi256_si128(ordered), _mm256_extracti128_si256(ordered, 1));
}

// The low eight bytes as floats less 128.
__attribute__((target("avx2"))) inline __m256 centred(__m128i bytes) {
    return _mm256_cvtepi32_ps(
        _mm256_sub_epi32(_mm256_cvtepu8_epi32(bytes), _mm256_set1_epi32(128)));
}

// luma: sixteen bytes; u, v: sixteen bytes, one per pixel (each chroma value
// already repeated for its pair of pixels).
__attribute__((target("avx2"))) inline void sixteen_pixels(__m128i luma, __m128i u, __m128i v,
                                                           std::uint8_t* out) {
    // Sixteen luma bytes widen to 16-bit lanes, the subtract and max give max(y - 16, 0), and each
    // half of eight is then converted to floats and scaled.
    const __m256i luma16 = _mm256_cvtepu8_epi16(luma);
    const __m256i luma_off =
        _mm256_max_epi16(_mm256_sub_epi16(luma16, _mm256_set1_epi16(16)), _mm256_setzero_si256());
    const __m256 k_luma = _mm256_set1_ps(kLuma);
    const __m256 y_lo = _mm256_mul_ps(
        _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm256_castsi256_si128(luma_off))), k_luma);
    const __m256 y_hi = _mm256_mul_ps(
        _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm256_extracti128_si256(luma_off, 1))), k_luma);
    const __m256 u_lo = centred(u);
    // Shifting right by eight bytes brings the chroma for pixels 8-15 into the low half, which is
    // where centred reads.
    const __m256 u_hi = centred(_mm_srli_si128(u, 8));
    const __m256 v_lo = centred(v);
    const __m256 v_hi = centred(_mm_srli_si128(v, 8));

    const __m256 kr = _mm256_set1_ps(kRedV);
    const __m256 kgu = _mm256_set1_ps(kGreenU);
    const __m256 kgv = _mm256_set1_ps(kGreenV);
    const __m256 kb = _mm256_set1_ps(kBlueU);
    const __m128i r = channel_bytes(_mm256_add_ps(y_lo, _mm256_mul_ps(kr, v_lo)),
                                    _mm256_add_ps(y_hi, _mm256_mul_ps(kr, v_hi)));
    const __m128i g = channel_bytes(
        _mm256_sub_ps(_mm256_sub_ps(y_lo, _mm256_mul_ps(kgu, u_lo)), _mm256_mul_ps(kgv, v_lo)),
        _mm256_sub_ps(_mm256_sub_ps(y_hi, _mm256_mul_ps(kgu, u_hi)), _mm256_mul_ps(kgv, v_hi)));
    const __m128i b = channel_bytes(_mm256_add_ps(y_lo, _mm256_mul_ps(kb, u_lo)),
                                    _mm256_add_ps(y_hi, _mm256_mul_ps(kb, u_hi)));
    const __m128i opaque = _mm_set1_epi8(static_cast<char>(0xFF));
    // The same interleave as Simd::eight_pixels, done for both halves of the sixteen channel
    // bytes, gives 64 output bytes in four stores.
    const __m128i rg_lo = _mm_unpacklo_epi8(r, g);
    const __m128i rg_hi = _mm_unpackhi_epi8(r, g);
    const __m128i ba_lo = _mm_unpacklo_epi8(b, opaque);
    const __m128i ba_hi = _mm_unpackhi_epi8(b, opaque);
    auto* o = reinterpret_cast<__m128i*>(out);
    _mm_storeu_si128(o, _mm_unpacklo_epi16(rg_lo, ba_lo));
    _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(rg_lo, ba_lo));
    _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(rg_hi, ba_hi));
    _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(rg_hi, ba_hi));
}

inline __m128i load16(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Returns how many pixels it did: whole steps of sixteen.
__attribute__((target("avx2"))) std::uint32_t row_nv(const std::uint8_t* luma,
                                                     const std::uint8_t* pairs, std::uint32_t width,
                                                     bool swap, std::uint8_t* out) {
    // Sixteen chroma bytes are eight (first, second) pairs: repeat the first
    // of each pair for both its pixels, and likewise the second.
    const __m128i firsts = _mm_setr_epi8(0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12, 12, 14, 14);
    const __m128i seconds = _mm_setr_epi8(1, 1, 3, 3, 5, 5, 7, 7, 9, 9, 11, 11, 13, 13, 15, 15);
    // swap exchanges which byte of each pair feeds U and which feeds V.
    const __m128i u_pick = swap ? seconds : firsts;
    const __m128i v_pick = swap ? firsts : seconds;
    std::uint32_t x = 0;
    // Each step reads sixteen luma bytes and the sixteen chroma bytes at pairs + x, which are the
    // eight pairs of pixels x to x + 15, since each two-pixel group owns two bytes.
    for (; x + 16 <= width; x += 16) {
        const __m128i chroma = load16(pairs + x);
        sixteen_pixels(load16(luma + x), _mm_shuffle_epi8(chroma, u_pick),
                       _mm_shuffle_epi8(chroma, v_pick), out + 4 * x);
    }
    // x is always a multiple of sixteen. Example: width 1000 runs 62 steps and returns 992,
    // leaving eight pixels for the narrower loops.
    return x;
}

__attribute__((target("avx2"))) std::uint32_t row_planar(const std::uint8_t* luma,
                                                         const std::uint8_t* u_row,
                                                         const std::uint8_t* v_row,
                                                         std::uint32_t width, std::uint8_t* out) {
    // A planar row has one byte per pair of pixels, so eight bytes at x / 2 serve sixteen pixels,
    // each byte repeated twice.
    const __m128i repeat = _mm_setr_epi8(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
    std::uint32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i u = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(u_row + x / 2));
        const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v_row + x / 2));
        sixteen_pixels(load16(luma + x), _mm_shuffle_epi8(u, repeat), _mm_shuffle_epi8(v, repeat),
                       out + 4 * x);
    }
    return x;
}

bool available() {
    // The lambda runs once, on the first call; C++ makes initialisation of a function-local static
    // thread-safe, so concurrent bands see the same answer.
    static const bool yes = [] {
        // __builtin_cpu_init fills in the processor data that __builtin_cpu_supports reads.
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return yes;
}

}  // namespace wide
#endif

// One output row of a semi-planar 4:2:0 frame: `pairs` is the chroma row
// shared by this row and its neighbour.
void yuv_row_nv(const std::uint8_t* luma, const std::uint8_t* pairs, std::uint32_t width, bool swap,
                std::uint8_t* out) {
    // x carries across the three loops, and each one starts where the faster one stopped, so every
    // pixel is converted exactly once on any processor.
    std::uint32_t x = 0;
#if defined(__x86_64__)
    if (wide::available()) x = wide::row_nv(luma, pairs, width, swap, out);
#endif
#if defined(__SSE2__)
    for (; x + 8 <= width; x += 8) {
        // Four (U,V) pairs = 8 bytes: split even and odd bytes.
        const __m128i raw = Simd::load8(pairs + x);
        const __m128i words = _mm_unpacklo_epi8(raw, _mm_setzero_si128());
        // Widened to 16-bit lanes, each 32-bit lane holds one pair, with the first byte in its low
        // word and the second in its high word; masking with 0xFF and shifting right by 16
        // separate them.
        const __m128i even = _mm_and_si128(words, _mm_set1_epi32(0xFF));
        const __m128i odd = _mm_srli_epi32(words, 16);
        __m128 first = _mm_cvtepi32_ps(_mm_sub_epi32(even, _mm_set1_epi32(128)));
        __m128 second = _mm_cvtepi32_ps(_mm_sub_epi32(odd, _mm_set1_epi32(128)));
        // Without swap, the first byte of each pair is U; swapping the registers makes the second
        // byte U.
        if (swap) std::swap(first, second);
        Simd::eight_pixels(Simd::load8(luma + x), first, second, out + 4 * x);
    }
#endif
    for (; x < width; ++x) {
        // x & ~1 clears the low bit, so pixels 4 and 5 both read bytes 4 and 5 of the chroma row.
        const std::uint8_t* pair = pairs + (x & ~1u);
        const int u = swap ? pair[1] : pair[0];
        const int v = swap ? pair[0] : pair[1];
        yuv_pixel(luma[x], u, v, out + 4 * x);
    }
}

void yuv_row_planar(const std::uint8_t* luma, const std::uint8_t* u_row, const std::uint8_t* v_row,
                    std::uint32_t width, std::uint8_t* out) {
    std::uint32_t x = 0;
#if defined(__x86_64__)
    if (wide::available()) x = wide::row_planar(luma, u_row, v_row, width, out);
#endif
#if defined(__SSE2__)
    // Four bytes each from u_row + x / 2 and v_row + x / 2 cover the eight pixels x to x + 7.
    for (; x + 8 <= width; x += 8) {
        Simd::eight_pixels(Simd::load8(luma + x), Simd::chroma4(Simd::load4(u_row + x / 2)),
                           Simd::chroma4(Simd::load4(v_row + x / 2)), out + 4 * x);
    }
#endif
    for (; x < width; ++x) yuv_pixel(luma[x], u_row[x / 2], v_row[x / 2], out + 4 * x);
}

// Converts rows [first, end) of a tightly packed source into the same rows of dst; both offsets
// are computed from the full width.
void packed_rows(const std::uint8_t* src, std::uint32_t width, std::uint32_t first,
                 std::uint32_t end, const PackedLayout& layout, std::uint8_t* dst) {
    const std::size_t bpp = layout.bytes_per_pixel;
    // With four-byte pixels and no row padding, the rows form one contiguous run of count pixels,
    // so they are processed as a single span.
    if (bpp == 4) {
        // Whole pixels as little-endian words: each channel is a shift away.
        const unsigned rs = 8 * layout.r, gs = 8 * layout.g, bs = 8 * layout.b;
        const bool has_alpha = layout.a.has_value();
        const unsigned as = has_alpha ? 8 * *layout.a : 0;
        const std::size_t count = static_cast<std::size_t>(end - first) * width;
        const std::uint8_t* s = src + static_cast<std::size_t>(first) * width * 4;
        std::uint8_t* d = dst + static_cast<std::size_t>(first) * width * 4;
        std::size_t i = 0;
#if defined(__SSE2__)
        const __m128i byte = _mm_set1_epi32(0xFF);
        // Without an alpha byte, OR-ing in 0xFF000000 sets every output alpha to 255; with one,
        // the mask is zero and the source supplies alpha.
        const __m128i opaque = _mm_set1_epi32(has_alpha ? 0 : static_cast<int>(0xFF000000u));
        // _mm_srl_epi32 takes its count from the low 64 bits of a register, so each shift amount
        // is placed in lane 0.
        const __m128i rc = _mm_cvtsi32_si128(static_cast<int>(rs));
        const __m128i gc = _mm_cvtsi32_si128(static_cast<int>(gs));
        const __m128i bc = _mm_cvtsi32_si128(static_cast<int>(bs));
        const __m128i ac = _mm_cvtsi32_si128(static_cast<int>(as));
        for (; i + 4 <= count; i += 4) {
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i));
            __m128i o = _mm_and_si128(_mm_srl_epi32(p, rc), byte);
            o = _mm_or_si128(o, _mm_slli_epi32(_mm_and_si128(_mm_srl_epi32(p, gc), byte), 8));
            o = _mm_or_si128(o, _mm_slli_epi32(_mm_and_si128(_mm_srl_epi32(p, bc), byte), 16));
            if (has_alpha) {
                // No mask is needed here, because shifting left by 24 drops every bit above the
                // alpha byte.
                o = _mm_or_si128(o, _mm_slli_epi32(_mm_srl_epi32(p, ac), 24));
            }
            o = _mm_or_si128(o, opaque);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * i), o);
        }
#endif
        // Handles the count % 4 leftover pixels, or every pixel without SSE2, by indexing the
        // channel bytes directly.
        for (; i < count; ++i) {
            const std::uint8_t* p = s + 4 * i;
            std::uint8_t* o = d + 4 * i;
            o[0] = p[layout.r];
            o[1] = p[layout.g];
            o[2] = p[layout.b];
            o[3] = has_alpha ? p[*layout.a] : 255;
        }
        return;
    }
    // Three-byte pixels take this per-pixel path, one row at a time.
    for (std::uint32_t y = first; y < end; ++y) {
        const std::uint8_t* s = src + static_cast<std::size_t>(y) * width * bpp;
        std::uint8_t* d = dst + static_cast<std::size_t>(y) * width * 4;
        for (std::uint32_t x = 0; x < width; ++x, s += bpp, d += 4) {
            d[0] = s[layout.r];
            d[1] = s[layout.g];
            d[2] = s[layout.b];
            d[3] = layout.a ? s[*layout.a] : 255;
        }
    }
}

}  // namespace

RgbaImage allocate_rgba_image(std::uint32_t width, std::uint32_t height) {
    RgbaImage image;
    image.width = width;
    image.height = height;
    const std::size_t size = static_cast<std::size_t>(width) * height * 4;
    // Reserving first fixes the block's address before the advice, and the resize afterwards sets
    // the bytes, so the advice is in place before the pages are first written.
    image.pixels.reserve(size);
    // A full-screen frame is tens of megabytes; faulting it in 4 KiB pages
    // costs more than converting it. The advice covers only whole huge pages
    // inside our own block and is harmless where it is not honoured.
    constexpr std::uintptr_t kHuge = 2u << 20;
    // kHuge is 2 MiB, so only blocks of at least 8 MiB get the advice: 2560 × 1440 × 4 =
    // 14,745,600 bytes qualifies, while 1920 × 1080 × 4 = 8,294,400 does not.
    if (size >= 4 * kHuge) {
        const auto begin = reinterpret_cast<std::uintptr_t>(image.pixels.data());
        // Example: a 14,745,600-byte block starting 1 MiB past a 2 MiB boundary gets first at the
        // next boundary and last about 15.06 MiB further on, rounded down, so 12 MiB (six huge
        // pages) are advised.
        const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
        const std::uintptr_t last = (begin + size) & ~(kHuge - 1);
        if (last > first) {
            madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
        }
    }
    image.pixels.resize(size);
    return image;
}

// Fields are bytes per pixel, the byte offsets of r, g and b within a source pixel, then the alpha
// offset if there is one. For Xrgb, red is byte 1 and byte 0 is never read. The YUV layouts have
// no per-pixel offsets and yield none.
std::optional<PackedLayout> packed_layout(PixelFormat format) {
    switch (format) {
        case PixelFormat::Rgb:
            return PackedLayout{3, 0, 1, 2, std::nullopt};
        case PixelFormat::Bgr:
            return PackedLayout{3, 2, 1, 0, std::nullopt};
        case PixelFormat::Rgba:
            return PackedLayout{4, 0, 1, 2, 3};
        case PixelFormat::Bgra:
            return PackedLayout{4, 2, 1, 0, 3};
        case PixelFormat::Bgrx:
            return PackedLayout{4, 2, 1, 0, std::nullopt};
        case PixelFormat::Xrgb:
            return PackedLayout{4, 1, 2, 3, std::nullopt};
        case PixelFormat::Xbgr:
            return PackedLayout{4, 3, 2, 1, std::nullopt};
        case PixelFormat::Nv12:
        case PixelFormat::Nv21:
        case PixelFormat::I420:
            return std::nullopt;
    }
    // Reached only for a value outside the named enumerators.
    return std::nullopt;
}

std::optional<RgbaImage> convert_frame_to_rgba(PixelFormat format,
                                               std::span<const std::uint8_t> bytes,
                                               std::uint32_t width, std::uint32_t height) {
    // The YUV converters need even sizes because each chroma sample covers a 2 × 2 block of
    // pixels.
    if (width == 0 || height == 0) return std::nullopt;
    const bool yuv =
        format == PixelFormat::Nv12 || format == PixelFormat::Nv21 || format == PixelFormat::I420;
    if (yuv && (width % 2 != 0 || height % 2 != 0)) return std::nullopt;
    // For a 1920 × 1080 NV12 frame, pixel_format_bytes_needed gives 2,073,600 + 1,036,800 =
    // 3,110,400 bytes; any further bytes are accepted and left unread.
    if (bytes.size() < pixel_format_bytes_needed(format, width, height)) return std::nullopt;
    switch (format) {
        case PixelFormat::Nv12:
            return convert_nv12_to_rgba(bytes, width, height, false);
        case PixelFormat::Nv21:
            return convert_nv12_to_rgba(bytes, width, height, true);
        case PixelFormat::I420:
            return convert_i420_to_rgba(bytes, width, height);
        default:
            // Every format that reaches default is one of the seven packed formats, and
            // packed_layout returns a value for each of them.
            return convert_packed_to_rgba(bytes, width, height, *packed_layout(format));
    }
}

RgbaImage convert_packed_to_rgba(std::span<const std::uint8_t> bytes, std::uint32_t width,
                                 std::uint32_t height, const PackedLayout& layout) {
    RgbaImage image = allocate_rgba_image(width, height);
    // A shuffle per pixel keeps one core at memory speed already; more
    // threads only fight over the same bandwidth.
    packed_rows(bytes.data(), width, 0, height, layout, image.pixels.data());
    return image;
}

// Covers rows 0 to rows - 1 and writes into the caller's buffer instead of allocating one.
void convert_packed_rows(const std::uint8_t* source, std::uint32_t width, std::uint32_t rows,
                         const PackedLayout& layout, std::uint8_t* destination) {
    packed_rows(source, width, 0, rows, layout, destination);
}

RgbaImage convert_nv12_to_rgba(std::span<const std::uint8_t> bytes, std::uint32_t width,
                               std::uint32_t height, bool swap_chroma) {
    RgbaImage image = allocate_rgba_image(width, height);
    const std::uint8_t* src = bytes.data();
    // The interleaved chroma plane starts right after the width × height luma bytes; each chroma
    // row is width bytes (width / 2 pairs) and serves two luma rows.
    const std::uint8_t* chroma = src + static_cast<std::size_t>(width) * height;
    std::uint8_t* dst = image.pixels.data();
    // A row step of 2 keeps two rows that share a chroma row in the same band; each band writes
    // only its own rows of dst.
    for_each_row_band(height, width, 2, [&](std::uint32_t first, std::uint32_t end) {
        for (std::uint32_t y = first; y < end; ++y) {
            yuv_row_nv(src + static_cast<std::size_t>(y) * width,
                       chroma + static_cast<std::size_t>(width) * (y / 2), width, swap_chroma,
                       dst + static_cast<std::size_t>(y) * width * 4);
        }
    });
    return image;
}

RgbaImage convert_i420_to_rgba(std::span<const std::uint8_t> bytes, std::uint32_t width,
                               std::uint32_t height) {
    RgbaImage image = allocate_rgba_image(width, height);
    const std::size_t n = static_cast<std::size_t>(width) * height;
    const std::uint8_t* src = bytes.data();
    const std::uint8_t* u_plane = src + n;
    // Each chroma plane is (width / 2) × (height / 2) = n / 4 bytes; with even sizes n is
    // divisible by 4, so V begins exactly where U ends.
    const std::uint8_t* v_plane = src + n + n / 4;
    std::uint8_t* dst = image.pixels.data();
    for_each_row_band(height, width, 2, [&](std::uint32_t first, std::uint32_t end) {
        for (std::uint32_t y = first; y < end; ++y) {
            // Example: width 1920 and y = 5 give chroma row 2, an offset of 960 × 2 = 1920 bytes
            // into each chroma plane.
            const std::size_t chroma_row = static_cast<std::size_t>(width / 2) * (y / 2);
            yuv_row_planar(src + static_cast<std::size_t>(y) * width, u_plane + chroma_row,
                           v_plane + chroma_row, width,
                           dst + static_cast<std::size_t>(y) * width * 4);
        }
    });
    return image;
}

namespace reference {

namespace {
// std::round rounds halves away from zero, and clamping after rounding matches the order of steps
// in to_channel.
std::uint8_t channel(float v) {
    return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
}

void yuv(int y, int u, int v, std::uint8_t* out) {
    // Same constants and order of operations as yuv_pixel, including subtracting the U term before
    // the V term for green.
    const float yp = static_cast<float>(std::max(y - 16, 0)) * 1.164383f;
    const float up = static_cast<float>(u - 128);
    const float vp = static_cast<float>(v - 128);
    out[0] = channel(yp + 1.596027f * vp);
    out[1] = channel((yp - 0.391762f * up) - 0.812968f * vp);
    out[2] = channel(yp + 2.017232f * up);
    out[3] = 255;
}
}  // namespace

RgbaImage convert_packed_to_rgba(std::span<const std::uint8_t> bytes, std::uint32_t width,
                                 std::uint32_t height, const PackedLayout& layout) {
    // Builds the image through the RgbaImage constructor and pixel(x, y) instead of
    // allocate_rgba_image and hand-computed offsets.
    RgbaImage image(width, height);
    const std::size_t stride = static_cast<std::size_t>(width) * layout.bytes_per_pixel;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t* s = bytes.data() + y * stride + x * layout.bytes_per_pixel;
            std::uint8_t* d = image.pixel(x, y);
            d[0] = s[layout.r];
            d[1] = s[layout.g];
            d[2] = s[layout.b];
            d[3] = layout.a ? s[*layout.a] : 255;
        }
    }
    return image;
}

RgbaImage convert_nv12_to_rgba(std::span<const std::uint8_t> bytes, std::uint32_t width,
                               std::uint32_t height, bool swap_chroma) {
    RgbaImage image(width, height);
    const std::size_t n = static_cast<std::size_t>(width) * height;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // The chroma pair for (x, y) is in row y / 2 of the interleaved plane, at byte x
            // rounded down to even.
            const std::uint8_t* pair =
                bytes.data() + n + static_cast<std::size_t>(width) * (y / 2) + (x & ~1u);
            const int first = pair[0];
            const int second = pair[1];
            yuv(bytes[static_cast<std::size_t>(y) * width + x], swap_chroma ? second : first,
                swap_chroma ? first : second, image.pixel(x, y));
        }
    }
    return image;
}

RgbaImage convert_i420_to_rgba(std::span<const std::uint8_t> bytes, std::uint32_t width,
                               std::uint32_t height) {
    RgbaImage image(width, height);
    const std::size_t n = static_cast<std::size_t>(width) * height;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // c indexes the quarter-size planes: row y / 2 of width / 2 bytes, then column x / 2.
            const std::size_t c = static_cast<std::size_t>(width / 2) * (y / 2) + x / 2;
            yuv(bytes[static_cast<std::size_t>(y) * width + x], bytes[n + c], bytes[n + n / 4 + c],
                image.pixel(x, y));
        }
    }
    return image;
}

}  // namespace reference

}  // namespace vindara
