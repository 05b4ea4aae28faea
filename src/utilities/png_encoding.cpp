// A PNG writer tuned for screenshots. Rows are filtered with the usual
// minimum-sum-of-absolute-differences choice, then the image is cut into
// bands of rows that are deflated independently (each on whichever thread is
// free) and joined into one zlib stream: every band but the last ends with a
// sync flush, so its raw deflate data ends on a byte boundary with no final
// block, and the checksums are combined with adler32_combine/crc32_combine.
// Band boundaries depend only on the image, never on the thread count, so the
// output is the same on every machine.

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

#include "utilities/image_encoding.h"
#include "utilities/thread.h"

namespace vindara {

namespace {

constexpr int kBytesPerPixel = 4;
// Level 2 finds nearly all the long runs of a screen image at a fraction of
// the default level's time.
constexpr int kDeflateLevel = 2;
// Large enough that the restart of the deflate window at each band costs
// little, small enough to keep several threads busy on a 4K image.
constexpr std::size_t kBandBytes = std::size_t{1} << 20;
constexpr unsigned kMaxThreads = 8;
constexpr std::uint32_t kMaxPngDimension = 0x7fffffffu;

enum Filter : std::uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

inline unsigned cost_of(const std::uint8_t* row, std::size_t n) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const int v = static_cast<std::int8_t>(row[i]);
        sum += static_cast<unsigned>(v < 0 ? -v : v);
    }
    return sum;
}

inline std::uint8_t paeth_predictor(int a, int b, int c) {
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// Scratch rows for the five candidate filters of one row.
class RowFilter {
  public:
    explicit RowFilter(std::size_t row_bytes) : row_bytes_(row_bytes) {
        for (auto& candidate : candidates_) candidate.resize(row_bytes);
    }

    // Writes the filter byte and the filtered row to `out` (row_bytes + 1).
    void filter(const std::uint8_t* row, const std::uint8_t* previous, std::uint8_t* out) {
        const std::size_t n = row_bytes_;
        const std::size_t bpp = kBytesPerPixel;

        // A row that repeats the one above is the commonest case on a screen;
        // "Up" makes it all zeros, which no other filter beats.
        if (previous && std::memcmp(row, previous, n) == 0) {
            out[0] = kUp;
            std::memset(out + 1, 0, n);
            return;
        }

        std::uint8_t* sub = candidates_[0].data();
        std::uint8_t* up = candidates_[1].data();
        std::uint8_t* average = candidates_[2].data();
        std::uint8_t* paeth = candidates_[3].data();
        for (std::size_t i = 0; i < bpp && i < n; ++i) {
            const std::uint8_t b = previous ? previous[i] : 0;
            sub[i] = row[i];
            up[i] = static_cast<std::uint8_t>(row[i] - b);
            average[i] = static_cast<std::uint8_t>(row[i] - (b >> 1));
            paeth[i] = static_cast<std::uint8_t>(row[i] - b);  // predictor is b when a = c = 0
        }
        for (std::size_t i = bpp; i < n; ++i)
            sub[i] = static_cast<std::uint8_t>(row[i] - row[i - bpp]);
        if (previous) {
            for (std::size_t i = bpp; i < n; ++i) {
                up[i] = static_cast<std::uint8_t>(row[i] - previous[i]);
                average[i] = static_cast<std::uint8_t>(
                    row[i] - ((static_cast<unsigned>(row[i - bpp]) + previous[i]) >> 1));
                paeth[i] = static_cast<std::uint8_t>(
                    row[i] - paeth_predictor(row[i - bpp], previous[i], previous[i - bpp]));
            }
        } else {
            for (std::size_t i = bpp; i < n; ++i) {
                up[i] = row[i];
                average[i] = static_cast<std::uint8_t>(row[i] - (row[i - bpp] >> 1));
                paeth[i] = sub[i];
            }
        }

        const std::uint8_t* best = row;
        std::uint8_t best_filter = kNone;
        unsigned best_cost = cost_of(row, n);
        const std::uint8_t* options[] = {sub, up, average, paeth};
        const Filter kinds[] = {kSub, kUp, kAverage, kPaeth};
        for (int k = 0; k < 4 && best_cost > 0; ++k) {
            const unsigned cost = cost_of(options[k], n);
            if (cost < best_cost) {
                best_cost = cost;
                best = options[k];
                best_filter = kinds[k];
            }
        }
        out[0] = best_filter;
        std::memcpy(out + 1, best, n);
    }

  private:
    std::size_t row_bytes_;
    std::array<std::vector<std::uint8_t>, 4> candidates_;
};

struct Band {
    std::uint32_t first_row = 0;
    std::uint32_t rows = 0;
    std::vector<std::uint8_t> deflated;
    uLong adler = 1;
    uLong raw_length = 0;
    uLong crc = 0;  // of `deflated` alone
    bool ok = false;
};

void encode_band(const RgbaImage& image, Band& band, bool last) {
    const std::size_t row_bytes = image.stride();
    const std::size_t line = row_bytes + 1;
    std::vector<std::uint8_t> filtered(line * band.rows);
    RowFilter filter(row_bytes);
    for (std::uint32_t r = 0; r < band.rows; ++r) {
        const std::uint32_t y = band.first_row + r;
        filter.filter(image.pixel(0, y), y > 0 ? image.pixel(0, y - 1) : nullptr,
                      filtered.data() + r * line);
    }

    z_stream stream{};
    if (deflateInit2(&stream, kDeflateLevel, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return;
    // avail_in and avail_out are 32 bits wide; very wide rows go in pieces.
    constexpr std::size_t kPiece = std::numeric_limits<uInt>::max() / 2;
    band.deflated.resize(deflateBound(&stream, std::min(filtered.size(), kPiece)) + 64);
    const int final_flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    stream.next_in = filtered.data();
    std::size_t remaining = filtered.size();
    std::size_t produced = 0;
    bool done = false;
    while (!done) {
        if (stream.avail_in == 0 && remaining > 0) {
            const std::size_t piece = std::min(remaining, kPiece);
            stream.avail_in = static_cast<uInt>(piece);
            remaining -= piece;
        }
        const int flush = remaining > 0 ? Z_NO_FLUSH : final_flush;
        if (band.deflated.size() - produced < 64) band.deflated.resize(band.deflated.size() * 2);
        const std::size_t room = std::min(band.deflated.size() - produced, kPiece);
        stream.next_out = band.deflated.data() + produced;
        stream.avail_out = static_cast<uInt>(room);
        const int result = deflate(&stream, flush);
        produced += room - stream.avail_out;
        if (result == Z_STREAM_ERROR) break;
        if (flush == Z_FINISH)
            done = result == Z_STREAM_END;
        else if (flush == Z_SYNC_FLUSH)
            done = stream.avail_in == 0 && stream.avail_out != 0;
    }
    deflateEnd(&stream);
    if (!done) return;
    band.deflated.resize(produced);
    band.adler = adler32_z(1, filtered.data(), filtered.size());
    band.raw_length = filtered.size();
    band.crc = crc32_z(0, band.deflated.data(), band.deflated.size());
    band.ok = true;
}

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
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < bands.size(); i = next++)
            encode_band(image, bands[i], i + 1 == bands.size());
    };
    const unsigned available = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t helpers = std::min<std::size_t>({available, kMaxThreads, bands.size()}) - 1;
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < helpers; ++i) {
        auto thread = spawn_thread("vindara-png", work);
        // A thread that cannot start only means fewer hands.
        if (!thread) break;
        threads.push_back(std::move(*thread));
    }
    work();
    for (auto& thread : threads) thread.join();
}

}  // namespace

std::optional<ImageBytes> encode_png(const RgbaImage& image) {
    if (image.empty() || image.width > kMaxPngDimension || image.height > kMaxPngDimension)
        return std::nullopt;
    const std::size_t row_bytes = image.stride();
    if (image.pixels.size() / row_bytes != image.height || image.pixels.size() % row_bytes != 0)
        return std::nullopt;

    const std::size_t line = row_bytes + 1;
    const std::uint32_t band_rows =
        static_cast<std::uint32_t>(std::clamp<std::size_t>(kBandBytes / line, 1, image.height));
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
