// A PNG writer tuned for screenshots. Rows are filtered with the usual
// minimum-sum-of-absolute-differences choice, then the image is cut into
// bands of rows that are deflated independently (each on whichever thread is
// free) and joined into one zlib stream: every band but the last ends with a
// sync flush, so its raw deflate data ends on a byte boundary with no final
// block, and the checksums are combined with adler32_combine/crc32_combine.
// Band boundaries depend only on the image, never on the thread count, so the
// output is the same on every machine.

#include "utilities/png_encoding.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "utilities/image_encoding.h"
#include "utilities/parallel_rows.h"

namespace vindara {

namespace {

constexpr int kBytesPerPixel = 4;
// Level 4 is the fastest zlib level with lazy matching, which the text on a
// screen needs to stay within a few percent of the default level's size;
// the faster levels give files about a fifth larger.
constexpr int kDeflateLevel = 4;
constexpr int kMemLevel = 8;
// Large enough that the restart of the deflate window at each band costs
// little, small enough to keep several threads busy on a 4K image. Smaller
// images (thumbnails, a region) are cut into up to eight bands of at least
// the smaller size, so they are not deflated on one or two threads alone.
constexpr std::size_t kBandBytes = std::size_t{1} << 20;
constexpr std::size_t kSmallestBandBytes = std::size_t{128} << 10;
constexpr std::size_t kBandsForSmallImages = 8;
constexpr unsigned kMaxThreads = 8;
constexpr std::uint32_t kMaxPngDimension = 0x7fffffffu;

enum Filter : std::uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

inline std::uint8_t paeth_predictor(int a, int b, int c) {
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

inline unsigned magnitude(std::uint8_t v) {
    const int s = static_cast<std::int8_t>(v);
    return static_cast<unsigned>(s < 0 ? -s : s);
}

// The four filtered forms of row bytes [begin, end) and the sums of their
// magnitudes (as signed bytes), with None's sum in costs[0]. Bytes before
// the first pixel and above the first row count as zero.
void filter_span(const std::uint8_t* row, const std::uint8_t* above, std::size_t begin,
                 std::size_t end, std::uint8_t* const out[5], std::uint64_t costs[5]) {
    constexpr std::size_t bpp = kBytesPerPixel;
    for (std::size_t i = begin; i < end; ++i) {
        const int x = row[i];
        const int a = i >= bpp ? row[i - bpp] : 0;
        const int b = above[i];
        const int c = i >= bpp ? above[i - bpp] : 0;
        const auto sub = static_cast<std::uint8_t>(x - a);
        const auto up = static_cast<std::uint8_t>(x - b);
        const auto average = static_cast<std::uint8_t>(x - ((a + b) >> 1));
        const auto paeth = static_cast<std::uint8_t>(x - paeth_predictor(a, b, c));
        out[kSub][i] = sub;
        out[kUp][i] = up;
        out[kAverage][i] = average;
        out[kPaeth][i] = paeth;
        costs[kNone] += magnitude(static_cast<std::uint8_t>(x));
        costs[kSub] += magnitude(sub);
        costs[kUp] += magnitude(up);
        costs[kAverage] += magnitude(average);
        costs[kPaeth] += magnitude(paeth);
    }
}

#if defined(__SSE2__)
struct Simd {
    // |v| of each byte read as signed, summed into two 64-bit lanes.
    static inline __m128i magnitude_sums(__m128i v) {
        const __m128i zero = _mm_setzero_si128();
        return _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(zero, v)), zero);
    }

    static inline __m128i abs16(__m128i v) {
        return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
    }

    // The Paeth predictor of eight pixels' bytes as 16-bit lanes.
    static inline __m128i paeth16(__m128i a, __m128i b, __m128i c) {
        const __m128i pa = abs16(_mm_sub_epi16(b, c));
        const __m128i pb = abs16(_mm_sub_epi16(a, c));
        const __m128i pc = abs16(_mm_add_epi16(_mm_sub_epi16(b, c), _mm_sub_epi16(a, c)));
        const __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
        const __m128i take_c = _mm_cmpgt_epi16(pb, pc);
        const __m128i b_or_c = _mm_or_si128(_mm_andnot_si128(take_c, b), _mm_and_si128(take_c, c));
        return _mm_or_si128(_mm_andnot_si128(not_a, a), _mm_and_si128(not_a, b_or_c));
    }
};
#endif

// Lines for the candidate filters of one row, each the filter byte followed
// by the filtered row, as they go into the stream.
class RowFilter {
  public:
    explicit RowFilter(std::size_t row_bytes) : row_bytes_(row_bytes) {
        for (std::size_t k = 0; k < lines_.size(); ++k) {
            lines_[k].assign(row_bytes + 1, 0);
            lines_[k][0] = static_cast<std::uint8_t>(k);
        }
        repeat_.assign(row_bytes + 1, 0);
        repeat_[0] = kUp;
        zeros_.assign(row_bytes, 0);
    }

    // The chosen line (row_bytes + 1 bytes), valid until the next call. The
    // choice is the usual one: the smallest sum of magnitudes, the earlier
    // filter on a tie.
    const std::uint8_t* filter(const std::uint8_t* row, const std::uint8_t* previous) {
        const std::size_t n = row_bytes_;

        // A row that repeats the one above is the commonest case on a screen;
        // "Up" makes it all zeros, which no other filter beats.
        if (previous && std::memcmp(row, previous, n) == 0) return repeat_.data();
        const std::uint8_t* above = previous ? previous : zeros_.data();

        std::uint8_t* const out[5] = {nullptr, lines_[kSub].data() + 1, lines_[kUp].data() + 1,
                                      lines_[kAverage].data() + 1, lines_[kPaeth].data() + 1};
        std::uint64_t costs[5] = {};
        // The first pixel has nothing to its left; it goes the plain way.
        const std::size_t head = std::min<std::size_t>(n, kBytesPerPixel);
        filter_span(row, above, 0, head, out, costs);
        std::size_t i = head;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        __m128i sums[5] = {zero, zero, zero, zero, zero};
        for (; i + 16 <= n; i += 16) {
            auto load = [](const std::uint8_t* p) {
                return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            };
            const __m128i x = load(row + i);
            const __m128i a = load(row + i - kBytesPerPixel);
            const __m128i b = load(above + i);
            const __m128i c = load(above + i - kBytesPerPixel);
            const __m128i sub = _mm_sub_epi8(x, a);
            const __m128i up = _mm_sub_epi8(x, b);
            // The rounded-up mean less the bit that rounding added.
            const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b),
                                              _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
            const __m128i average = _mm_sub_epi8(x, mean);
            const __m128i predicted = _mm_packus_epi16(
                Simd::paeth16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero),
                              _mm_unpacklo_epi8(c, zero)),
                Simd::paeth16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero),
                              _mm_unpackhi_epi8(c, zero)));
            const __m128i paeth = _mm_sub_epi8(x, predicted);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out[kSub] + i), sub);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out[kUp] + i), up);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out[kAverage] + i), average);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out[kPaeth] + i), paeth);
            sums[kNone] = _mm_add_epi64(sums[kNone], Simd::magnitude_sums(x));
            sums[kSub] = _mm_add_epi64(sums[kSub], Simd::magnitude_sums(sub));
            sums[kUp] = _mm_add_epi64(sums[kUp], Simd::magnitude_sums(up));
            sums[kAverage] = _mm_add_epi64(sums[kAverage], Simd::magnitude_sums(average));
            sums[kPaeth] = _mm_add_epi64(sums[kPaeth], Simd::magnitude_sums(paeth));
        }
        for (int k = 0; k < 5; ++k) {
            std::uint64_t lanes[2];
            _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), sums[k]);
            costs[k] += lanes[0] + lanes[1];
        }
#endif
        filter_span(row, above, i, n, out, costs);

        int best = kNone;
        for (int k = kSub; k <= kPaeth; ++k) {
            if (costs[k] < costs[best]) best = k;
        }
        // "None" is rare on screens; only then is the row copied.
        if (best == kNone) std::memcpy(lines_[kNone].data() + 1, row, n);
        return lines_[best].data();
    }

  private:
    std::size_t row_bytes_;
    std::array<std::vector<std::uint8_t>, 5> lines_;  // indexed by Filter
    std::vector<std::uint8_t> repeat_;                // "Up" of a repeated row
    std::vector<std::uint8_t> zeros_;                 // the row above the first
};

// Adler-32 as zlib computes it, sixteen bytes a step: the byte sums come from
// SAD and the position-weighted sums from multiply-adds.
uLong adler32_of(uLong adler, const std::uint8_t* data, std::size_t length) {
#if defined(__SSE2__)
    constexpr std::uint64_t kBase = 65521;
    // Keeps every 32-bit lane below overflow between reductions.
    constexpr std::size_t kBlock = 5536;
    std::uint64_t s1 = adler & 0xffff;
    std::uint64_t s2 = (adler >> 16) & 0xffff;
    const __m128i zero = _mm_setzero_si128();
    const __m128i weights_first = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i weights_second = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    while (length >= 16) {
        const std::size_t block = std::min(length, kBlock) & ~std::size_t{15};
        __m128i byte_sums = zero;    // s1 gained so far in this block
        __m128i prefix_sums = zero;  // byte_sums as it stood before each step
        __m128i weighted = zero;
        for (std::size_t i = 0; i < block; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
            prefix_sums = _mm_add_epi32(prefix_sums, byte_sums);
            byte_sums = _mm_add_epi32(byte_sums, _mm_sad_epu8(v, zero));
            weighted =
                _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), weights_first));
            weighted =
                _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), weights_second));
        }
        auto total = [](__m128i v) {
            std::uint32_t lanes[4];
            _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), v);
            return std::uint64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
        };
        s2 = (s2 + s1 * block + 16 * total(prefix_sums) + total(weighted)) % kBase;
        s1 = (s1 + total(byte_sums)) % kBase;
        data += block;
        length -= block;
    }
    adler = static_cast<uLong>((s2 << 16) | s1);
#endif
    return adler32_z(adler, data, length);
}

struct Band {
    std::uint32_t first_row = 0;
    std::uint32_t rows = 0;
    std::vector<std::uint8_t> deflated;
    uLong adler = 1;
    uLong raw_length = 0;
    uLong crc = 0;  // of `deflated` alone
    bool ok = false;
};

// Memory reused from band to band: fresh large blocks cost a page fault per
// 4 KiB, which would take longer than the compression itself.
class ScratchBuffer {
  public:
    std::uint8_t* data() { return data_.get(); }
    std::size_t size() const { return size_; }
    // Makes room for `size` bytes; the old contents are dropped.
    void reserve_fresh(std::size_t size) {
        if (size <= size_) return;
        data_ = std::make_unique_for_overwrite<std::uint8_t[]>(size);
        size_ = size;
    }
    // Doubles the room, keeping the first `used` bytes.
    void grow(std::size_t used) {
        auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(size_ * 2 + 64);
        std::memcpy(bigger.get(), data_.get(), used);
        data_ = std::move(bigger);
        size_ = size_ * 2 + 64;
    }

  private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_ = 0;
};

// One per thread: filters and deflates whole bands into their own buffers.
class BandEncoder {
  public:
    explicit BandEncoder(const RgbaImage& image) : image_(image), filter_(image.stride()) {
        ready_ = deflateInit2(&stream_, kDeflateLevel, Z_DEFLATED, -15, kMemLevel,
                              Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~BandEncoder() {
        if (ready_) deflateEnd(&stream_);
    }
    BandEncoder(const BandEncoder&) = delete;
    BandEncoder& operator=(const BandEncoder&) = delete;

    void encode(Band& band, bool last) {
        if (!ready_ || deflateReset(&stream_) != Z_OK) return;
        const std::size_t line = image_.stride() + 1;
        produced_ = 0;
        output_.reserve_fresh(deflateBound(&stream_, line * band.rows) + 64);
        uLong adler = 1;
        for (std::uint32_t r = 0; r < band.rows; ++r) {
            const std::uint32_t y = band.first_row + r;
            const std::uint8_t* filtered =
                filter_.filter(image_.pixel(0, y), y > 0 ? image_.pixel(0, y - 1) : nullptr);
            adler = adler32_of(adler, filtered, line);
            if (!deflate_input(filtered, line)) return;
        }
        if (!finish(last ? Z_FINISH : Z_SYNC_FLUSH)) return;
        band.deflated.assign(output_.data(), output_.data() + produced_);
        band.adler = adler;
        band.raw_length = line * band.rows;
        band.crc = crc32_z(0, band.deflated.data(), band.deflated.size());
        band.ok = true;
    }

  private:
    // avail_in and avail_out are 32 bits wide; very wide rows go in pieces.
    static constexpr std::size_t kPiece = std::numeric_limits<uInt>::max() / 2;

    bool run(int flush) {
        if (output_.size() - produced_ < 64) output_.grow(produced_);
        const std::size_t room = std::min(output_.size() - produced_, kPiece);
        stream_.next_out = output_.data() + produced_;
        stream_.avail_out = static_cast<uInt>(room);
        const int result = deflate(&stream_, flush);
        produced_ += room - stream_.avail_out;
        last_result_ = result;
        return result != Z_STREAM_ERROR;
    }

    bool deflate_input(const std::uint8_t* data, std::size_t length) {
        stream_.next_in = const_cast<Bytef*>(data);
        while (length > 0 || stream_.avail_in > 0) {
            if (stream_.avail_in == 0) {
                const std::size_t piece = std::min(length, kPiece);
                stream_.avail_in = static_cast<uInt>(piece);
                length -= piece;
            }
            if (!run(Z_NO_FLUSH)) return false;
        }
        return true;
    }

    bool finish(int flush) {
        while (true) {
            if (!run(flush)) return false;
            if (flush == Z_FINISH && last_result_ == Z_STREAM_END) return true;
            if (flush == Z_SYNC_FLUSH && stream_.avail_out != 0) return true;
        }
    }

    const RgbaImage& image_;
    RowFilter filter_;
    z_stream stream_{};
    bool ready_ = false;
    ScratchBuffer output_;
    std::size_t produced_ = 0;
    int last_result_ = Z_OK;
};

void put_u32(ImageBytes& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 24));
    out.push_back(static_cast<std::uint8_t>(value >> 16));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// A chunk whose data is prefix + body + suffix; the body's CRC is known.
void put_chunk(ImageBytes& out, const char type[4], std::span<const std::uint8_t> prefix,
               std::span<const std::uint8_t> body, uLong body_crc,
               std::span<const std::uint8_t> suffix) {
    put_u32(out, static_cast<std::uint32_t>(prefix.size() + body.size() + suffix.size()));
    const std::size_t crc_start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), prefix.begin(), prefix.end());
    uLong crc = crc32_z(0, out.data() + crc_start, out.size() - crc_start);
    out.insert(out.end(), body.begin(), body.end());
    crc = crc32_combine(crc, body_crc, static_cast<z_off_t>(body.size()));
    out.insert(out.end(), suffix.begin(), suffix.end());
    crc = crc32_combine(crc, crc32_z(0, suffix.data(), suffix.size()),
                        static_cast<z_off_t>(suffix.size()));
    put_u32(out, static_cast<std::uint32_t>(crc));
}

void put_chunk(ImageBytes& out, const char type[4], std::span<const std::uint8_t> data) {
    put_chunk(out, type, {}, data, crc32_z(0, data.data(), data.size()), {});
}

void run_bands(const RgbaImage& image, std::vector<Band>& bands) {
    const auto count = static_cast<std::uint32_t>(bands.size());
    // One encoder per worker: each keeps its deflate state and row buffers.
    std::vector<std::optional<BandEncoder>> encoders(parallel_worker_count(count, kMaxThreads));
    parallel_for_rows(
        count, 1,
        [&](unsigned worker, std::uint32_t begin, std::uint32_t end) {
            auto& encoder = encoders[worker];
            if (!encoder) encoder.emplace(image);
            for (std::uint32_t i = begin; i < end; ++i) encoder->encode(bands[i], i + 1 == count);
        },
        kMaxThreads);
}

}  // namespace

std::optional<ImageBytes> encode_png(const RgbaImage& image) {
    if (image.empty() || image.width > kMaxPngDimension || image.height > kMaxPngDimension)
        return std::nullopt;
    const std::size_t row_bytes = image.stride();
    if (image.pixels.size() / row_bytes != image.height || image.pixels.size() % row_bytes != 0)
        return std::nullopt;

    const std::size_t line = row_bytes + 1;
    const std::size_t band_bytes =
        std::clamp(line * image.height / kBandsForSmallImages, kSmallestBandBytes, kBandBytes);
    const std::uint32_t band_rows =
        static_cast<std::uint32_t>(std::clamp<std::size_t>(band_bytes / line, 1, image.height));
    std::vector<Band> bands((image.height + band_rows - 1) / band_rows);
    for (std::size_t i = 0; i < bands.size(); ++i) {
        bands[i].first_row = static_cast<std::uint32_t>(i * band_rows);
        bands[i].rows = std::min(band_rows, image.height - bands[i].first_row);
    }
    run_bands(image, bands);

    std::size_t total = 8 + 25 + 12 + 6;
    uLong adler = 1;
    for (const Band& band : bands) {
        if (!band.ok || band.deflated.size() > 0x7fffffff - 16) return std::nullopt;
        total += band.deflated.size() + 12;
        adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.raw_length));
    }

    ImageBytes out;
    out.reserve(total);
    const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    out.insert(out.end(), std::begin(signature), std::end(signature));

    std::array<std::uint8_t, 13> header{};
    for (int i = 0; i < 4; ++i) {
        header[i] = static_cast<std::uint8_t>(image.width >> (24 - 8 * i));
        header[4 + i] = static_cast<std::uint8_t>(image.height >> (24 - 8 * i));
    }
    header[8] = 8;  // bits per channel
    header[9] = 6;  // RGBA; compression, filter method and interlace stay 0
    put_chunk(out, "IHDR", header);

    // CMF 0x78: deflate with a 32 KiB window; FLG 0x5e: the "fast" level hint
    // and a valid header check.
    const std::uint8_t zlib_header[] = {0x78, 0x5e};
    const std::uint8_t checksum[] = {
        static_cast<std::uint8_t>(adler >> 24), static_cast<std::uint8_t>(adler >> 16),
        static_cast<std::uint8_t>(adler >> 8), static_cast<std::uint8_t>(adler)};
    for (std::size_t i = 0; i < bands.size(); ++i) {
        const bool first = i == 0;
        const bool last = i + 1 == bands.size();
        put_chunk(
            out, "IDAT",
            first ? std::span<const std::uint8_t>(zlib_header) : std::span<const std::uint8_t>(),
            bands[i].deflated, bands[i].crc,
            last ? std::span<const std::uint8_t>(checksum) : std::span<const std::uint8_t>());
    }
    put_chunk(out, "IEND", {});
    return out;
}

}  // namespace vindara
