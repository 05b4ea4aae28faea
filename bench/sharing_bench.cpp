// Sharing's hot paths. Goals: a share's thumbnail of a 3840x2160 capture in
// at most 15 ms; the history file with 50 records (each with its 880x495
// thumbnail) loaded and saved in under 5 ms each; the GTK main thread held
// at most 2 ms at a time by the history while an upload completes and a
// share is deleted against that file; the shares window with 50 records
// showing its first frame within 150 ms of being asked for, on a private
// Xvfb.
//
// Two kinds of capture: "glyphs", a screen of dense random marks whose
// thumbnails compress badly (about 480 KB of PNG each), and "ui", an
// ordinary screenshot of windows, text and flat colours.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench_xvfb.h"
#include "sharing/share_history.h"
#include "sharing/share_history_queue.h"
#include "sharing/share_jobs.h"
#include "sharing/share_upload_flow.h"
#include "sharing/shares_window.h"
#include "utilities/cairo_image.h"
#include "utilities/desktop.h"
#include "utilities/image_resize.h"
#include "utilities/l10n.h"
#include "utilities/large_buffer.h"
#include "utilities/png_encoding.h"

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

// An ordinary screenshot: a flat desktop, a top bar, and windows with title
// bars, a sidebar list, toolbar buttons and paragraphs of text.
RgbaImage ui_image(int width, int height, unsigned seed) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7fff;
    };
    cairo_set_source_rgb(cr, 0.23, 0.33, 0.45);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.11, 0.11, 0.12);
    cairo_rectangle(cr, 0, 0, width, height / 60);
    cairo_fill(cr);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    const char* words[] = {"capture", "window", "the",   "settings", "of",     "display",
                           "folder",  "image",  "and",   "shortcut", "region", "editor",
                           "share",   "pixels", "save", "to",       "open",   "a"};
    const double s = width / 1920.0;
    const struct {
        double x, y, w, h;
    } windows[] = {{60, 70, 1150, 900}, {700, 180, 1150, 860}};
    for (const auto& w : windows) {
        const double x = w.x * s, y = w.y * s, ww = w.w * s, wh = w.h * s;
        cairo_set_source_rgb(cr, 0.98, 0.98, 0.98);
        cairo_rectangle(cr, x, y, ww, wh);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0.92, 0.92, 0.92);
        cairo_rectangle(cr, x, y, ww, 46 * s);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0.95, 0.95, 0.96);
        cairo_rectangle(cr, x, y + 46 * s, 260 * s, wh - 46 * s);
        cairo_fill(cr);
        cairo_set_font_size(cr, 14 * s);
        for (int item = 0; item < 14; ++item) {
            if (item == 3) {
                cairo_set_source_rgb(cr, 0.21, 0.52, 0.89);
                cairo_rectangle(cr, x + 8 * s, y + (60 + item * 34) * s, 244 * s, 30 * s);
                cairo_fill(cr);
                cairo_set_source_rgb(cr, 1, 1, 1);
            } else {
                cairo_set_source_rgb(cr, 0.2, 0.2, 0.22);
            }
            cairo_move_to(cr, x + 20 * s, y + (80 + item * 34) * s);
            cairo_show_text(cr, words[next() % 18]);
        }
        for (int b = 0; b < 6; ++b) {
            cairo_set_source_rgb(cr, 0.85, 0.85, 0.86);
            cairo_rectangle(cr, x + (280 + b * 48) * s, y + 8 * s, 36 * s, 30 * s);
            cairo_fill(cr);
        }
        cairo_set_source_rgb(cr, 0.13, 0.13, 0.14);
        for (double line = y + 90 * s; line < y + wh - 20 * s; line += 24 * s) {
            if (next() % 7 == 0) continue;  // a paragraph break
            std::string text;
            const std::size_t length = 30 + next() % 60;
            while (text.size() < length) {
                text += words[next() % 18];
                text += ' ';
            }
            cairo_move_to(cr, x + 290 * s, line);
            cairo_show_text(cr, text.c_str());
        }
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    auto image = vindara::cairo_surface_to_image(surface);
    cairo_surface_destroy(surface);
    return image ? std::move(*image) : RgbaImage(std::uint32_t(width), std::uint32_t(height));
}

enum Kind : int { kGlyphs = 0, kUi = 1 };

RgbaImage capture_of(Kind kind, std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    return kind == kUi ? ui_image(int(width), int(height), seed) : desktop_image(width, height, seed);
}

const RgbaImage& capture_4k(Kind kind) {
    static const RgbaImage images[] = {capture_of(kGlyphs, 3840, 2160, 1),
                                       capture_of(kUi, 3840, 2160, 1)};
    return images[kind];
}

const std::vector<vindara::ShareRecord>& fifty_records(Kind kind) {
    static const auto records = [] {
        std::array<std::vector<vindara::ShareRecord>, 2> made;
        const auto now = vindara::share_time_from_seconds(
            vindara::share_time_seconds(std::chrono::system_clock::now()));
        for (Kind k : {kGlyphs, kUi})
            for (int i = 0; i < 50; ++i) {
                vindara::ShareRecord record;
                record.id = "share" + std::to_string(i) + "_Ab-9xYz";
                record.url = "https://share.example/s/" + record.id;
                record.thumbnail = vindara::make_share_thumbnail(capture_of(k, 1920, 1080, i + 2));
                record.created_at = now - std::chrono::hours(24 * i);
                record.expires_at = now + std::chrono::hours(24 * (7 - i % 9));
                made[k].push_back(std::move(record));
            }
        return made;
    }();
    return records[kind];
}

// Tens of megabytes of history files per run: the folder goes when the
// program ends.
struct BenchFolder {
    std::filesystem::path path;
    BenchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vindara-bench-XXXXXX").string();
        if (mkdtemp(pattern.data())) path = pattern;
    }
    ~BenchFolder() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

std::filesystem::path bench_folder() {
    static const BenchFolder folder;
    return folder.path;
}

std::filesystem::path history_file(Kind kind) {
    static const auto paths = [] {
        std::array<std::filesystem::path, 2> made;
        for (Kind k : {kGlyphs, kUi}) {
            made[k] = bench_folder() / (k == kUi ? "ui" : "glyphs") / "vindara" / "shares.json";
            vindara::ShareHistory history{made[k], fifty_records(k), false};
            (void)vindara::share_history_save(history);
        }
        return made;
    }();
    return paths[kind];
}

void BM_ShareThumbnail4K(benchmark::State& state, Kind kind) {
    const RgbaImage& image = capture_4k(kind);
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto png = vindara::make_share_thumbnail(image);
        bytes = png ? png->size() : 0;
        benchmark::DoNotOptimize(png);
    }
    state.counters["png_kB"] = double(bytes) / 1024.0;
}
BENCHMARK_CAPTURE(BM_ShareThumbnail4K, glyphs, kGlyphs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ShareThumbnail4K, ui, kUi)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two halves of the thumbnail: the resample, and the PNG of its result.
void BM_ResampleOnly4K(benchmark::State& state, Kind kind) {
    const RgbaImage& image = capture_4k(kind);
    for (auto _ : state) benchmark::DoNotOptimize(vindara::resize_lanczos3(image, {880, 495}));
}
BENCHMARK_CAPTURE(BM_ResampleOnly4K, glyphs, kGlyphs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ResampleOnly4K, ui, kUi)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ThumbnailPngOnly(benchmark::State& state, Kind kind) {
    const RgbaImage small = vindara::resize_lanczos3(capture_4k(kind), {880, 495});
    for (auto _ : state) benchmark::DoNotOptimize(vindara::encode_png(small));
}
BENCHMARK_CAPTURE(BM_ThumbnailPngOnly, glyphs, kGlyphs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ThumbnailPngOnly, ui, kUi)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HistoryLoad50(benchmark::State& state, Kind kind) {
    const auto path = history_file(kind);
    state.counters["file_kB"] = double(std::filesystem::file_size(path)) / 1024.0;
    for (auto _ : state) {
        auto history = vindara::load_share_history(path);
        if (history.records.size() != 50) state.SkipWithError("history not read");
        benchmark::DoNotOptimize(history);
    }
}
BENCHMARK_CAPTURE(BM_HistoryLoad50, glyphs, kGlyphs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_HistoryLoad50, ui, kUi)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole list written (built, written, flushed to disk and renamed), as
// every change saves it: the records as read from the file, one of them
// changed.
void BM_HistorySave50(benchmark::State& state, Kind kind) {
    const auto path = bench_folder() / "save" / (kind == kUi ? "ui.json" : "glyphs.json");
    vindara::ShareHistory history = vindara::load_share_history(history_file(kind));
    history.path = path;
    history.records[3].status = vindara::ShareStatus::Deleting;
    for (auto _ : state)
        if (!vindara::share_history_save(history)) state.SkipWithError("history not saved");
    state.counters["file_kB"] = double(std::filesystem::file_size(path)) / 1024.0;
}
BENCHMARK_CAPTURE(BM_HistorySave50, glyphs, kGlyphs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_HistorySave50, ui, kUi)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the machine itself takes for the same bytes, for comparison: one read
// of the whole file into fresh memory (huge pages where offered), and one
// write of as many bytes into a new file, flushed and renamed over another.
void BM_HistoryFloorRead(benchmark::State& state, Kind kind) {
    const auto path = history_file(kind);
    const std::size_t size = std::filesystem::file_size(path);
    for (auto _ : state) {
        auto buffer = vindara::LargeBuffer::allocate(size + 1);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (!buffer || fd < 0 || ::read(fd, buffer->data(), size + 1) != ssize_t(size))
            state.SkipWithError("file not read");
        if (fd >= 0) ::close(fd);
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK_CAPTURE(BM_HistoryFloorRead, glyphs, kGlyphs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_HistoryFloorRead, ui, kUi)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HistoryFloorWrite(benchmark::State& state, Kind kind) {
    const auto source = history_file(kind);
    const std::size_t size = std::filesystem::file_size(source);
    auto bytes = vindara::LargeBuffer::allocate(size);
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (!bytes || in < 0 || ::read(in, bytes->data(), size) != ssize_t(size)) {
        state.SkipWithError("file not read");
        return;
    }
    ::close(in);
    const auto path = bench_folder() / "floor" / (kind == kUi ? "ui.json" : "glyphs.json");
    std::filesystem::create_directories(path.parent_path());
    const std::string temporary = path.string() + ".tmp";
    for (auto _ : state) {
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const bool ok = fd >= 0 && ::write(fd, bytes->data(), size) == ssize_t(size) &&
                        ::fsync(fd) == 0;
        if (fd >= 0) ::close(fd);
        if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) state.SkipWithError("not written");
    }
}
BENCHMARK_CAPTURE(BM_HistoryFloorWrite, glyphs, kGlyphs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_HistoryFloorWrite, ui, kUi)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- The main thread while the history changes -------------------------------

// How long the main loop goes without a turn: an idle source that is always
// ready takes every turn the loop has, so the longest gap between its runs
// is the longest the thread was held by anything else.
class StallWatch {
  public:
    StallWatch() {
        source_ = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &StallWatch::beat, this, nullptr);
    }
    ~StallWatch() { g_source_remove(source_); }
    StallWatch(const StallWatch&) = delete;
    StallWatch& operator=(const StallWatch&) = delete;

    void restart() {
        last_ = Clock::now();
        longest_ = {};
    }
    // Turns the loop until the watch has had its turn again, so the last
    // thing a step set off (the delivery that ended it) is measured too.
    void take_turn() {
        const auto seen = beats_;
        while (beats_ == seen) g_main_context_iteration(nullptr, TRUE);
    }
    double longest_ms() const {
        return std::chrono::duration<double, std::milli>(longest_).count();
    }

  private:
    static gboolean beat(gpointer data) {
        auto* self = static_cast<StallWatch*>(data);
        const auto now = Clock::now();
        self->longest_ = std::max(self->longest_, now - self->last_);
        self->last_ = now;
        ++self->beats_;
        return G_SOURCE_CONTINUE;
    }
    guint source_ = 0;
    Clock::time_point last_ = Clock::now();
    Clock::duration longest_{};
    std::uint64_t beats_ = 0;
};

// Runs `step` from the main loop, as a timer or a click would, and turns the
// loop until `done` holds.
void run_in_loop(const std::function<void()>& step, const bool& done) {
    auto* owned = new std::function<void()>(step);
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    while (!done) g_main_context_iteration(nullptr, TRUE);
}

// Standard error off while the flows print their lines, once per iteration.
struct QuietStderr {
    int saved = dup(2);
    QuietStderr() {
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, 2);
            close(null);
        }
    }
    ~QuietStderr() {
        if (saved >= 0) {
            dup2(saved, 2);
            close(saved);
        }
    }
};

// An upload completing (the poller's tick that receives the worker's
// answer, its record added to the history, the link copied and announced)
// and then a delete (the record marked "deleting", then removed once the
// service said so) against the 50 records with the glyph thumbnails (about
// 32 MB), each outcome taken as the shares window takes it. Without a
// display, as the benchmarks before the window's run: the clipboard and the
// toast are then no work (the notice still asks the desktop whether it is
// KDE's), and what holds the thread is the history's part. The time is the
// longest stall of the iteration, the delivery that ends each step included.
void BM_HistoryChangeStall(benchmark::State& state) {
    if (gdk_display_get_default()) {
        state.SkipWithError("a display is open; run before the window benchmarks");
        return;
    }
    const auto source = history_file(kGlyphs);
    const auto path = bench_folder() / "stall" / "vindara" / "shares.json";
    std::filesystem::create_directories(path.parent_path());
    const auto& records = fifty_records(kGlyphs);
    // What the agent has done at its start, before any share: its texts read
    // and the desktop asked whether it is KDE's (every notice asks again).
    (void)vindara::tr("hud.urlCopied");
    (void)vindara::is_kde_session();
    StallWatch watch;
    QuietStderr quiet;
    std::vector<double> upload_stalls, delete_stalls, idle_stalls;
    int round = 0;
    for (auto _ : state) {
        std::filesystem::copy_file(source, path, std::filesystem::copy_options::overwrite_existing);
        vindara::ShareRecord fresh = records[0];
        fresh.id = "fresh" + std::to_string(round++);
        fresh.url = "https://share.example/s/" + fresh.id;
        vindara::ShareHistory shown = vindara::load_share_history(path);
        auto take = [&shown](vindara::ShareHistoryUpdate& update) {
            std::swap(shown, update.history);
        };

        // The upload worker's answer, waiting for the poller's next tick as
        // the worker leaves it.
        auto [sender, receiver] = vindara::make_channel<vindara::ShareUploadResult>();
        sender.send(fresh);
        bool announced = false;
        const vindara::ShareUploadOptions options{
            .history_path = path,
            .on_finished = [&](const vindara::ShareUploadResult&) { announced = true; }};
        watch.restart();
        run_in_loop([&] { (void)vindara::poll_share_result(receiver, options); }, announced);
        watch.take_turn();
        const double upload = watch.longest_ms();

        bool removed = false;
        const vindara::ShareRecord kept = shown.records.at(3);
        watch.restart();
        run_in_loop(
            [&] {
                vindara::ShareRecord marked = kept;
                marked.status = vindara::ShareStatus::Deleting;
                vindara::queue_share_insert(
                    path, std::move(marked), [&](vindara::ShareHistoryUpdate& update) {
                        take(update);
                        vindara::queue_share_removal(path, kept.id,
                                                     [&](vindara::ShareHistoryUpdate& done) {
                                                         take(done);
                                                         removed = true;
                                                     });
                    });
            },
            removed);
        watch.take_turn();
        const double removal = watch.longest_ms();
        // The same turns with nothing to do: what the machine's load alone
        // holds the thread for, to read the figures against.
        const auto until = Clock::now() + std::chrono::milliseconds(100);
        watch.restart();
        while (Clock::now() < until) g_main_context_iteration(nullptr, TRUE);
        idle_stalls.push_back(watch.longest_ms());
        if (shown.records.size() != 49 || shown.records[0].id != fresh.id)
            state.SkipWithError("the changes were not all kept");
        upload_stalls.push_back(upload);
        delete_stalls.push_back(removal);
        state.SetIterationTime(std::max(upload, removal) / 1000.0);
    }
    state.counters["file_MB"] = double(std::filesystem::file_size(source)) / 1e6;
    state.counters["upload_max_stall_ms"] =
        upload_stalls.empty() ? 0.0 : *std::max_element(upload_stalls.begin(), upload_stalls.end());
    state.counters["no_work_max_stall_ms"] =
        idle_stalls.empty() ? 0.0 : *std::max_element(idle_stalls.begin(), idle_stalls.end());
    state.counters["delete_max_stall_ms"] =
        delete_stalls.empty() ? 0.0 : *std::max_element(delete_stalls.begin(), delete_stalls.end());
}
BENCHMARK(BM_HistoryChangeStall)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// ---- The window -------------------------------------------------------------

vindara::bench::BenchXvfb& server() {
    static vindara::bench::BenchXvfb instance(1920, 1080);
    return instance;
}

std::optional<Clock::time_point> g_first_paint;
std::optional<Clock::time_point> g_first_cards_paint;  // the first frame with a card in it
GtkWidget* g_cards_box = nullptr;

void on_after_paint(GdkFrameClock* clock, gpointer) {
    const bool cards = gtk_widget_get_first_child(g_cards_box) != nullptr;
    if (!g_first_paint || (cards && !g_first_cards_paint)) {
        gdk_display_sync(gdk_display_get_default());
        if (!g_first_paint) g_first_paint = Clock::now();
        if (cards) g_first_cards_paint = Clock::now();
    }
    if (g_first_paint && g_first_cards_paint)
        g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(on_after_paint),
                                             nullptr);
}

void on_realize(GtkWidget* widget, gpointer) {
    GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
    g_signal_connect(clock, "after-paint", G_CALLBACK(on_after_paint), nullptr);
}

// `kind`: which history the window lists; -1 for none at all (the window
// itself, as a baseline).
void shares_window_first_frame(benchmark::State& state, int kind) {
    if (!server().up()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    setenv("GSK_RENDERER", "cairo", 0);
    if (!gtk_init_check()) {
        state.SkipWithError("no display");
        return;
    }
    const auto path = kind < 0 ? bench_folder() / "none" / "shares.json" : history_file(Kind(kind));
    std::vector<double> first_cards, with_cards, with_thumbnails;
    for (auto _ : state) {
        g_first_paint.reset();
        g_first_cards_paint.reset();
        const auto start = Clock::now();
        // As the dispatcher does on the first "Shares": build, then present.
        auto window = vindara::build_shares_window(nullptr, path);
        g_cards_box = window.cards_box;
        g_signal_connect(window.window, "realize", G_CALLBACK(on_realize), nullptr);
        vindara::present_shares_window(window);
        while (!g_first_paint) g_main_context_iteration(nullptr, TRUE);
        state.SetIterationTime(std::chrono::duration<double>(*g_first_paint - start).count());
        // The cards follow the history read on a worker, the thumbnails
        // their decoding on another; the times until each is in.
        while (!g_first_cards_paint) g_main_context_iteration(nullptr, TRUE);
        first_cards.push_back(std::chrono::duration<double, std::milli>(*g_first_cards_paint - start).count());
        while (vindara::shares_window_filling(window)) g_main_context_iteration(nullptr, TRUE);
        with_cards.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        while (window.state->thumbnail_batches_running > 0) g_main_context_iteration(nullptr, TRUE);
        with_thumbnails.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0.0 : values[values.size() / 2];
    };
    state.counters["first_cards_ms"] = median(first_cards);
    state.counters["all_cards_ms"] = median(with_cards);
    state.counters["thumbnails_in_ms"] = median(with_thumbnails);
}
void BM_SharesWindowFirstFrame50(benchmark::State& state, int kind) {
    shares_window_first_frame(state, kind);
}
BENCHMARK_CAPTURE(BM_SharesWindowFirstFrame50, glyphs, kGlyphs)
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);
BENCHMARK_CAPTURE(BM_SharesWindowFirstFrame50, ui, kUi)
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);
BENCHMARK_CAPTURE(BM_SharesWindowFirstFrame50, no_history, -1)
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);

}  // namespace

BENCHMARK_MAIN();
