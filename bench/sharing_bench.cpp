// Sharing's hot paths. Goals: a share's thumbnail of a 3840x2160 capture in
// at most 15 ms; the history file with 50 records (each with its 880x495
// thumbnail) loaded and saved in under 5 ms each; the shares window with 50
// records showing its first frame within 150 ms of being asked for, on a
// private Xvfb.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench_xvfb.h"
#include "sharing/share_history.h"
#include "sharing/share_jobs.h"
#include "sharing/shares_window.h"
#include "utilities/image_resize.h"

namespace {

using vindara::RgbaImage;
using Clock = std::chrono::steady_clock;

// A desktop-like picture: panels, a gradient and rows of small "glyphs".
RgbaImage desktop_image(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    RgbaImage image(width, height);
    std::uint32_t state = seed * 2654435761u + 7;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = image.pixel(x, y);
            const bool panel = x < width / 5;
            const bool header = y < height / 12;
            p[0] = panel ? 40 : header ? std::uint8_t(60 + x * 120 / width) : 246;
            p[1] = panel ? 44 : header ? 90 : 246;
            p[2] = panel ? 52 : header ? 160 : 248;
            p[3] = 255;
        }
    for (std::uint32_t line = height / 8; line + 20 < height; line += 22)
        for (std::uint32_t x = width / 5 + 16; x + 10 < width - 40; x += 9) {
            const std::uint32_t shape = next();
            if ((shape & 7) == 0) continue;  // a space
            for (std::uint32_t gy = 0; gy < 13; ++gy)
                for (std::uint32_t gx = 0; gx < 7; ++gx)
                    if ((shape >> ((gy + gx) % 31)) & 1) {
                        std::uint8_t* p = image.pixel(x + gx, line + gy);
                        p[0] = p[1] = p[2] = std::uint8_t(30 + (shape >> 24) % 60);
                    }
        }
    return image;
}

const RgbaImage& capture_4k() {
    static const RgbaImage image = desktop_image(3840, 2160, 1);
    return image;
}

std::vector<vindara::ShareRecord> fifty_records() {
    static const std::vector<vindara::ShareRecord> records = [] {
        std::vector<vindara::ShareRecord> made;
        const auto now = vindara::share_time_from_seconds(
            vindara::share_time_seconds(std::chrono::system_clock::now()));
        for (int i = 0; i < 50; ++i) {
            vindara::ShareRecord record;
            record.id = "share" + std::to_string(i) + "_Ab-9xYz";
            record.url = "https://share.example/s/" + record.id;
            record.thumbnail = vindara::make_share_thumbnail(desktop_image(1920, 1080, i + 2));
            record.created_at = now - std::chrono::hours(24 * i);
            record.expires_at = now + std::chrono::hours(24 * (7 - i % 9));
            made.push_back(std::move(record));
        }
        return made;
    }();
    return records;
}

std::filesystem::path bench_folder() {
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "vindara-bench-XXXXXX").string();
        return std::filesystem::path(mkdtemp(pattern.data()));
    }();
    return folder;
}

std::filesystem::path history_file() {
    static const std::filesystem::path path = [] {
        auto file = bench_folder() / "vindara" / "shares.json";
        vindara::ShareHistory history{file, fifty_records(), false};
        vindara::share_history_save(history);
        return file;
    }();
    return path;
}

void BM_ShareThumbnail4K(benchmark::State& state) {
    const RgbaImage& image = capture_4k();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto png = vindara::make_share_thumbnail(image);
        bytes = png ? png->size() : 0;
        benchmark::DoNotOptimize(png);
    }
    state.counters["png_kB"] = double(bytes) / 1024.0;
}
BENCHMARK(BM_ShareThumbnail4K)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ResampleOnly4K(benchmark::State& state) {
    const RgbaImage& image = capture_4k();
    for (auto _ : state) benchmark::DoNotOptimize(vindara::resize_lanczos3(image, {880, 495}));
}
BENCHMARK(BM_ResampleOnly4K)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HistoryLoad50(benchmark::State& state) {
    const auto path = history_file();
    state.counters["file_kB"] = double(std::filesystem::file_size(path)) / 1024.0;
    for (auto _ : state) {
        auto history = vindara::load_share_history(path);
        if (history.records.size() != 50) state.SkipWithError("history not read");
        benchmark::DoNotOptimize(history);
    }
}
BENCHMARK(BM_HistoryLoad50)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HistorySave50(benchmark::State& state) {
    vindara::ShareHistory history{bench_folder() / "save" / "shares.json", fifty_records(), false};
    for (auto _ : state)
        if (!vindara::share_history_save(history)) state.SkipWithError("history not saved");
}
BENCHMARK(BM_HistorySave50)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- The window -------------------------------------------------------------

vindara::bench::BenchXvfb& server() {
    static vindara::bench::BenchXvfb instance(1920, 1080);
    return instance;
}

std::optional<Clock::time_point> g_first_paint;

void on_after_paint(GdkFrameClock* clock, gpointer) {
    if (!g_first_paint) {
        gdk_display_sync(gdk_display_get_default());
        g_first_paint = Clock::now();
    }
    g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(on_after_paint),
                                         nullptr);
}

void on_realize(GtkWidget* widget, gpointer) {
    GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
    g_signal_connect(clock, "after-paint", G_CALLBACK(on_after_paint), nullptr);
}

void BM_SharesWindowFirstFrame50(benchmark::State& state) {
    if (!server().up()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    setenv("GSK_RENDERER", "cairo", 0);
    if (!gtk_init_check()) {
        state.SkipWithError("no display");
        return;
    }
    const auto path = history_file();
    std::vector<double> with_thumbnails;
    for (auto _ : state) {
        g_first_paint.reset();
        const auto start = Clock::now();
        // As the dispatcher does on the first "Shares": build, then present.
        auto window = vindara::build_shares_window(nullptr, path);
        g_signal_connect(window.window, "realize", G_CALLBACK(on_realize), nullptr);
        vindara::present_shares_window(window);
        while (!g_first_paint) g_main_context_iteration(nullptr, TRUE);
        state.SetIterationTime(std::chrono::duration<double>(*g_first_paint - start).count());
        // The thumbnails follow from a worker; the time until they are in.
        while (window.state->thumbnail_batches_running > 0) g_main_context_iteration(nullptr, TRUE);
        with_thumbnails.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(with_thumbnails.begin(), with_thumbnails.end());
    if (!with_thumbnails.empty())
        state.counters["thumbnails_in_ms"] = with_thumbnails[with_thumbnails.size() / 2];
}
BENCHMARK(BM_SharesWindowFirstFrame50)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);

}  // namespace

BENCHMARK_MAIN();
