// Encoding a 4K desktop screenshot: our PNG writer against libpng with its
// default settings on the same image, and the JPEG at quality 82. After the
// runs it prints the medians side by side with the speed and size ratios.

#include <benchmark/benchmark.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "utilities/image_encoding.h"

namespace {

using vindara::ImageBytes;
using vindara::RgbaImage;

constexpr std::uint32_t kWidth = 3840;
constexpr std::uint32_t kHeight = 2160;

struct Rng {
    std::uint32_t state = 0x9e3779b9u;
    std::uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

void fill_rect(RgbaImage& image, int x0, int y0, int w, int h, std::uint32_t rgb) {
    for (int y = std::max(0, y0); y < std::min<int>(image.height, y0 + h); ++y)
        for (int x = std::max(0, x0); x < std::min<int>(image.width, x0 + w); ++x) {
            std::uint8_t* p = image.pixel(x, y);
            p[0] = static_cast<std::uint8_t>(rgb >> 16);
            p[1] = static_cast<std::uint8_t>(rgb >> 8);
            p[2] = static_cast<std::uint8_t>(rgb);
            p[3] = 255;
        }
}

// Lines of "glyphs": small strokes with anti-aliased grey edges in the text
// colour on the background, spaced like words.
void draw_text(RgbaImage& image, Rng& rng, int x0, int y0, int w, int h, std::uint32_t background,
               int line_height) {
    // Only the low byte of the background (its blue channel) is kept, as the grey level the
    // anti-aliased edges blend towards.
    const int bg = static_cast<int>(background & 0xff);
    // Lines start 8 px below the top and only fit while a whole line height stays inside; a 56 px
    // title bar with a 40 px line height holds one line, at y0 + 8.
    for (int line = y0 + 8; line + line_height < y0 + h; line += line_height) {
        int x = x0 + 12;
        // Each line ends a random amount short of the right margin, up to a third of the width, so
        // lines look ragged.
        const int end = x0 + w - 12 - static_cast<int>(rng.next() % (w / 3 + 1));
        while (x < end) {
            // A word is 3 to 10 glyphs; each glyph cell is 8x13 px with a 9 px advance, and 7 more
            // px separate words.
            const int word = 3 + static_cast<int>(rng.next() % 8);
            for (int g = 0; g < word && x < end; ++g, x += 9) {
                const std::uint32_t shape = rng.next();
                for (int gy = 0; gy < 13; ++gy)
                    for (int gx = 0; gx < 8; ++gx) {
                        // Each bit of the random shape covers a 2x2 block of the glyph; bits 0 to
                        // 27 are used, since gy / 2 reaches 6 and gx / 2 reaches 3.
                        const bool stroke = ((shape >> ((gy / 2) * 4 + gx / 2)) & 1) != 0;
                        // An edge pixel needs two adjacent shape bits set, so edges appear about a
                        // quarter as often as their positions.
                        const bool edge = ((shape >> ((gy * 3 + gx) % 32)) & 3) == 3;
                        if (!stroke && !edge) continue;
                        // Edges get the midpoint between the stroke grey 40 and the background; on
                        // white (255) that is 147.
                        const int v = stroke ? 40 : (bg + 40) / 2;
                        std::uint8_t* p = image.pixel(x + gx, line + gy);
                        p[0] = p[1] = p[2] = static_cast<std::uint8_t>(v);
                    }
            }
            x += 7;
        }
    }
}

// Wallpaper gradient with a little grain, panels, windows with title bars,
// sidebars, text, icons and a photo-like thumbnail area.
RgbaImage synthetic_desktop() {
    RgbaImage image(kWidth, kHeight);
    // The xorshift generator has a fixed seed, so every run builds the same image and encoders see
    // identical input.
    Rng rng;
    for (std::uint32_t y = 0; y < kHeight; ++y)
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            std::uint8_t* p = image.pixel(x, y);
            // Grain is -1, 0 or +1 on each channel; it breaks up runs of equal pixels the way real
            // wallpaper noise does.
            const int grain = static_cast<int>(rng.next() % 3) - 1;
            // Red rises left to right from 30 to 89, green top to bottom from 60 to 149, and blue
            // along the diagonal from 120 to 199.
            p[0] = static_cast<std::uint8_t>(
                std::clamp(30 + static_cast<int>(x * 60 / kWidth) + grain, 0, 255));
            p[1] = static_cast<std::uint8_t>(
                std::clamp(60 + static_cast<int>(y * 90 / kHeight) + grain, 0, 255));
            p[2] = static_cast<std::uint8_t>(std::clamp(
                120 + static_cast<int>((x + y) * 80 / (kWidth + kHeight)) + grain, 0, 255));
            p[3] = 255;
        }
    // Top panel.
    fill_rect(image, 0, 0, kWidth, 48, 0x202124);
    draw_text(image, rng, 1600, 0, 640, 48, 0x202124, 40);

    struct Window {
        int x, y, w, h;
        std::uint32_t background;
    };
    const Window windows[] = {
        {120, 140, 1900, 1300, 0xffffff},
        {1500, 600, 2100, 1400, 0xf6f5f4},
        {300, 1200, 1200, 850, 0x2b2b2b},
    };
    for (const auto& win : windows) {
        // Title bar gradient.
        for (int y = 0; y < 56; ++y)
            fill_rect(image, win.x, win.y + y, win.w, 1, 0xe0e0e0 - 0x010101 * (y / 3));
        draw_text(image, rng, win.x + win.w / 3, win.y, win.w / 3, 56, 0xe0e0e0, 40);
        fill_rect(image, win.x, win.y + 56, win.w, win.h - 56, win.background);
        // Sidebar with icons.
        fill_rect(image, win.x, win.y + 56, 320, win.h - 56, win.background - 0x101010);
        // One icon per 48 px of height; a 1300 px window gets (1300 - 100) / 48 = 25.
        for (int i = 0; i < (win.h - 100) / 48; ++i) {
            const std::uint32_t colour = rng.next() & 0xffffff;
            for (int k = 0; k < 24; ++k)
                fill_rect(image, win.x + 20 + k / 2, win.y + 80 + i * 48 + k, 24 - k, 1, colour);
        }
        draw_text(image, rng, win.x + 60, win.y + 70, 260, win.h - 80, win.background - 0x101010,
                  48);
        draw_text(image, rng, win.x + 340, win.y + 70, win.w - 360, win.h - 500, win.background,
                  22);
        // A photo-like thumbnail: smooth shapes with noise.
        const int px = win.x + 360, py = win.y + win.h - 420, pw = 560, ph = 380;
        for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x) {
                // The thumbnail sits 420 px above the window bottom; pixels past the right or
                // bottom edge of the screen are skipped.
                if (px + x >= static_cast<int>(kWidth) || py + y >= static_cast<int>(kHeight))
                    continue;
                std::uint8_t* p = image.pixel(px + x, py + y);
                const int n = static_cast<int>(rng.next() % 17) - 8;
                p[0] = static_cast<std::uint8_t>(
                    std::clamp(128 + static_cast<int>(90 * std::sin(x * 0.02)) + n, 0, 255));
                p[1] = static_cast<std::uint8_t>(
                    std::clamp(110 + static_cast<int>(70 * std::cos(y * 0.03)) + n, 0, 255));
                // Alpha is left as set by the wallpaper pass, which made every pixel opaque.
                p[2] = static_cast<std::uint8_t>(std::clamp(90 + (x + y) / 8 + n, 0, 255));
            }
    }
    return image;
}

const RgbaImage& desktop() {
    // Built on first use and kept for the program's life; main calls it before any benchmark so
    // its construction is never timed.
    static const RgbaImage image = synthetic_desktop();
    return image;
}

void write_to_vector(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<ImageBytes*>(png_get_io_ptr(png));
    // libpng calls this for each chunk of output it produces; the bytes are appended to the vector
    // passed through png_set_write_fn.
    out->insert(out->end(), data, data + length);
}

ImageBytes libpng_default(const RgbaImage& image) {
    ImageBytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here; the benchmark then sees an empty result and
    // records 0 bytes.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, write_to_vector, nullptr);
    // Default compression, filtering and no interlace give libpng's stock settings, the baseline
    // for the speed and size ratios.
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // png_write_row reads width * 4 bytes from the row start, so each row's RGBA pixels must lie
    // contiguously.
    for (std::uint32_t y = 0; y < image.height; ++y) png_write_row(png, image.pixel(0, y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Times `encode` on the desktop image and reports the size of its output.
template <typename Encode>
void time_encoder(benchmark::State& state, Encode encode) {
    std::size_t size = 0;
    for (auto _ : state) {
        std::optional<ImageBytes> bytes = encode(desktop());
        // The size kept is that of the last iteration's output; the encoders are expected to give
        // the same size each time.
        size = bytes ? bytes->size() : 0;
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["file_bytes"] = static_cast<double>(size);
}

void BM_LibpngDefault(benchmark::State& state) {
    time_encoder(state, [](const RgbaImage& image) {
        return std::optional<ImageBytes>(libpng_default(image));
    });
}

void BM_VindaraPng(benchmark::State& state) {
    time_encoder(state, [](const RgbaImage& image) {
        return vindara::encode_capture_image(image, vindara::ImageFormat::Png);
    });
}

void BM_VindaraJpeg(benchmark::State& state) {
    time_encoder(state, [](const RgbaImage& image) {
        return vindara::encode_capture_image(image, vindara::ImageFormat::Jpeg);
    });
}

// Each benchmark runs for at least the given wall-clock seconds, so a slow encoder still gets
// several iterations.
BENCHMARK(BM_LibpngDefault)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_VindaraPng)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_VindaraJpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// Keeps each benchmark's per-repetition times and file size for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            // Runs are grouped by function name, so all repetitions of one benchmark add to the
            // same figures.
            Figures& figures = figures_[run.run_name.function_name];
            // With --benchmark_report_aggregates_only only the aggregates
            // arrive here; the median then stands for all repetitions.
            if (run.run_type == Run::RT_Aggregate) {
                // Of the aggregates only the median is used; mean and deviation rows are ignored.
                if (run.aggregate_name != "median") continue;
                figures.reported_median = run.GetAdjustedRealTime();
            } else {
                figures.milliseconds.push_back(run.GetAdjustedRealTime());
            }
            const auto size = run.counters.find("file_bytes");
            if (size != run.counters.end()) figures.bytes = size->second.value;
        }
        // The console output is still printed as usual; this only records figures alongside.
        ConsoleReporter::ReportRuns(runs);
    }

    void print_summary() const {
        const auto libpng = figures_.find("BM_LibpngDefault");
        const auto png = figures_.find("BM_VindaraPng");
        const auto jpeg = figures_.find("BM_VindaraJpeg");
        std::printf("\n-- medians, %ux%u desktop screenshot --\n", kWidth, kHeight);
        if (libpng != figures_.end())
            std::printf("libpng default PNG : %8.1f ms  %10.0f bytes\n", median(libpng->second),
                        libpng->second.bytes);
        if (png != figures_.end())
            std::printf("vindara PNG        : %8.1f ms  %10.0f bytes\n", median(png->second),
                        png->second.bytes);
        if (libpng != figures_.end() && png != figures_.end())
            std::printf("PNG speed-up %.2fx (goal >= 4x), size ratio %.3f (goal <= 1.1)\n",
                        median(libpng->second) / median(png->second),
                        png->second.bytes / libpng->second.bytes);
        if (jpeg != figures_.end())
            std::printf("vindara JPEG q82 4:4:4: %8.1f ms (goal <= 60 ms)  %10.0f bytes\n",
                        median(jpeg->second), jpeg->second.bytes);
    }

  private:
    struct Figures {
        std::vector<double> milliseconds;
        double reported_median = -1;
        double bytes = 0;
    };
    // Figures are taken by value, so sorting here leaves the stored times in run order.
    static double median(Figures figures) {
        // A reported aggregate median, marked by a non-negative value, wins over computing one
        // from the individual times.
        if (figures.reported_median >= 0) return figures.reported_median;
        auto& v = figures.milliseconds;
        std::sort(v.begin(), v.end());
        // Three times give the middle one; four give the mean of the second and third; no times
        // give 0.
        return v.empty()
                   ? 0
                   : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
    }
    std::map<std::string, Figures> figures_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Unknown flags end the program with 1 before any image is built or benchmark run.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    desktop();  // build the image before any timing
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The summary follows the full report, once every benchmark and repetition has been seen.
    reporter.print_summary();
    benchmark::Shutdown();
    return 0;
}
