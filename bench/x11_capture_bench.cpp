// A full-screen capture on a 4K X11 desktop, from the request to the PNG file
// on disk, against `scrot -o file.png` on the same private Xvfb. Goal: at most
// 0.3 of scrot's wall time, with a file no larger than scrot's. The benchmark
// installs nothing: without scrot the peer figure is skipped and said so.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench_xvfb.h"
#include "capture/capture_by_mode.h"
#include "utilities/image_encoding.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;

struct Figures {
    std::vector<double> seconds;
    std::uintmax_t file_bytes = 0;
};
std::map<std::string, Figures> g_figures;

std::optional<fs::path> find_in_path(const char* name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::string rest = path;
    std::size_t start = 0;
    while (start <= rest.size()) {
        const std::size_t colon = rest.find(':', start);
        const std::string dir = rest.substr(start, colon - start);
        const fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return std::nullopt;
}

pid_t spawn(const std::vector<std::string>& args, posix_spawn_file_actions_t* actions) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

using Server = vindara::bench::BenchXvfb;

// A desktop as people have it: a soft wallpaper, a panel, windows with title
// bars, text, toolbars and a photo-like area, so PNG sizes and times are
// those of real screens rather than of flat colour.
void paint_desktop(cairo_t* cr) {
    cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, kWidth, kHeight);
    cairo_pattern_add_color_stop_rgb(sky, 0, 0.12, 0.22, 0.42);
    cairo_pattern_add_color_stop_rgb(sky, 0.6, 0.45, 0.35, 0.55);
    cairo_pattern_add_color_stop_rgb(sky, 1, 0.85, 0.55, 0.35);
    cairo_set_source(cr, sky);
    cairo_paint(cr);
    cairo_pattern_destroy(sky);

    unsigned seed = 7;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7fff;
    };
    // Photo-like detail in the wallpaper: many soft translucent blobs.
    for (int i = 0; i < 400; ++i) {
        cairo_set_source_rgba(cr, next() / 32767.0, next() / 32767.0, next() / 32767.0, 0.08);
        cairo_arc(cr, next() % kWidth, next() % kHeight, 20 + next() % 200, 0, 2 * M_PI);
        cairo_fill(cr);
    }
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    const char* words[] = {"capture", "window", "the", "settings", "of", "display", "folder",
                           "image", "and", "shortcut", "region", "editor", "share", "pixels"};
    const struct {
        int x, y, w, h;
    } windows[] = {{120, 140, 1900, 1300}, {1500, 500, 1700, 1200}, {2600, 200, 1100, 800}};
    for (const auto& w : windows) {
        cairo_set_source_rgba(cr, 0, 0, 0, 0.25);  // shadow
        cairo_rectangle(cr, w.x + 8, w.y + 12, w.w, w.h);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0.97, 0.97, 0.96);
        cairo_rectangle(cr, w.x, w.y, w.w, w.h);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0.22, 0.24, 0.28);
        cairo_rectangle(cr, w.x, w.y, w.w, 56);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0.9, 0.92, 0.95);
        cairo_rectangle(cr, w.x, w.y + 56, w.w, 64);
        cairo_fill(cr);
        for (int b = 0; b < 12; ++b) {
            cairo_set_source_rgb(cr, 0.3 + 0.05 * (b % 5), 0.45, 0.7);
            cairo_rectangle(cr, w.x + 20 + b * 70, w.y + 68, 44, 40);
            cairo_fill(cr);
        }
        cairo_set_font_size(cr, 26);
        for (int line = 0; w.y + 170 + line * 38 < w.y + w.h - 20; ++line) {
            double x = w.x + 30;
            cairo_move_to(cr, x, w.y + 170 + line * 38);
            cairo_set_source_rgb(cr, 0.1, 0.1, 0.12);
            std::string text;
            while (text.size() < static_cast<std::size_t>(w.w / 16)) {
                text += words[next() % 14];
                text += ' ';
            }
            cairo_show_text(cr, text.c_str());
        }
    }
    cairo_set_source_rgb(cr, 0.15, 0.15, 0.17);  // panel
    cairo_rectangle(cr, 0, kHeight - 72, kWidth, 72);
    cairo_fill(cr);
    for (int i = 0; i < 14; ++i) {
        cairo_set_source_rgb(cr, 0.3 + 0.04 * i, 0.5, 0.8 - 0.03 * i);
        cairo_arc(cr, 60 + i * 84, kHeight - 36, 26, 0, 2 * M_PI);
        cairo_fill(cr);
    }
}

// The painted desktop becomes the root window's background.
bool show_desktop() {
    int screen_number = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(c)) return false;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
    cairo_t* cr = cairo_create(surface);
    paint_desktop(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);

    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, screen->root_depth, pixmap, screen->root, kWidth, kHeight);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, pixmap, 0, nullptr);
    constexpr int kRows = 32;  // keeps each request well under the size limit
    for (int y = 0; y < kHeight; y += kRows) {
        const int rows = std::min(kRows, kHeight - y);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, kWidth, rows, 0, y, 0, 24,
                      static_cast<std::uint32_t>(stride * rows), data + y * stride);
    }
    xcb_change_window_attributes(c, screen->root, XCB_CW_BACK_PIXMAP, &pixmap);
    xcb_clear_area(c, 0, screen->root, 0, 0, 0, 0);
    xcb_free_pixmap(c, pixmap);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    cairo_surface_destroy(surface);
    xcb_disconnect(c);
    return true;
}

Server& server() {
    static Server s(kWidth, kHeight);
    static const bool shown = s.up() && show_desktop();
    (void)shown;
    return s;
}

fs::path output_file(const char* name) { return fs::temp_directory_path() / name; }

void record(benchmark::State& state, const char* name, const fs::path& file, double seconds) {
    auto& f = g_figures[name];
    f.seconds.push_back(seconds);
    std::error_code error;
    f.file_bytes = fs::file_size(file, error);
    state.counters["file_bytes"] = static_cast<double>(f.file_bytes);
}

void BM_CaptureScreenToPng(benchmark::State& state) {
    if (!server().up()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    const fs::path file = output_file("vindara-bench-capture.png");
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        vindara::CaptureOutcome outcome = vindara::capture_full_screen();
        if (!outcome.is_image()) {
            state.SkipWithError("capture failed");
            return;
        }
        auto png = vindara::encode_capture_image(outcome.image().image, false);
        if (!png) {
            state.SkipWithError("encoding failed");
            return;
        }
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(png->data()),
                   static_cast<std::streamsize>(png->size()));
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        record(state, "vindara", file, took.count());
    }
}
BENCHMARK(BM_CaptureScreenToPng)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CaptureScreenOnly(benchmark::State& state) {
    if (!server().up()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    for (auto _ : state) {
        vindara::CaptureOutcome outcome = vindara::capture_full_screen();
        benchmark::DoNotOptimize(outcome.is_image());
    }
}
BENCHMARK(BM_CaptureScreenOnly)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ScrotPeer(benchmark::State& state) {
    if (!server().up()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    const auto scrot = find_in_path("scrot");
    if (!scrot) {
        state.SkipWithError("scrot is not installed: peer figure skipped");
        return;
    }
    const fs::path file = output_file("vindara-bench-scrot.png");
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = spawn({scrot->string(), "-o", file.string()}, nullptr);
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || status != 0) {
            state.SkipWithError("scrot failed");
            return;
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        record(state, "scrot", file, took.count());
    }
}
BENCHMARK(BM_ScrotPeer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto ours = g_figures.find("vindara");
    const auto peer = g_figures.find("scrot");
    if (ours != g_figures.end()) {
        std::printf("capture to PNG: median %.1f ms, %ju bytes\n", 1000 * median(ours->second.seconds),
                    ours->second.file_bytes);
    }
    if (peer == g_figures.end()) {
        std::printf("scrot: not installed, no peer figure\n");
    } else if (ours != g_figures.end()) {
        const double ratio = median(ours->second.seconds) / median(peer->second.seconds);
        std::printf("scrot: median %.1f ms, %ju bytes; time ratio %.2f (goal <= 0.30), size ratio "
                    "%.2f (goal <= 1.00)\n",
                    1000 * median(peer->second.seconds), peer->second.file_bytes, ratio,
                    static_cast<double>(ours->second.file_bytes) / peer->second.file_bytes);
    }
    return 0;
}
