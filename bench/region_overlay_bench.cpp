// The region overlay on a 4K screen. Goals: from the region request (the
// screen grab on the capture worker and its hand-over included) to the
// overlay's first frame drawn at most 120 ms median on a private Xvfb; each
// redraw while dragging at most 8 ms, measured both as GTK's whole frame
// (snapshot, render and upload) during a real drag and as the cairo work of
// one full redraw.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <gtk/gtk.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <X11/keysym.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/process_setup.h"
#include "bench_frames.h"
#include "bench_xvfb.h"
#include "capture/capture_by_mode.h"
#include "capture/capture_queue.h"
#include "capture/region_capture.h"
#include "capture/selection_draw.h"
#include "capture/selection_overlay.h"
#include "utilities/cairo_image.h"
#include "utilities/glib_ptr.h"

namespace {

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
using Clock = std::chrono::steady_clock;

vindara::bench::BenchXvfb& server() {
    static vindara::bench::BenchXvfb instance(kWidth, kHeight);
    return instance;
}

using vindara::bench::FakeInput;
using vindara::bench::g_frames;

// Ends the overlay the way a user would: Escape through XTest.
void press_escape() {
    FakeInput input;
    if (!input.ok()) return;
    xcb_connection_t* c = input.c;
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(c);
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, XK_Escape);
    if (codes && codes[0] != XCB_NO_SYMBOL) {
        xcb_test_fake_input(c, XCB_KEY_PRESS, codes[0], XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(c, XCB_KEY_RELEASE, codes[0], XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
    free(codes);
    xcb_key_symbols_free(symbols);
    input.sync();
}

std::optional<Clock::time_point> g_first_paint;

void on_after_paint(GdkFrameClock* clock, gpointer) {
    if (!g_first_paint) {
        // Drawn means drawn on the server, not just sent to it.
        gdk_display_sync(gdk_display_get_default());
        g_first_paint = Clock::now();
        press_escape();
    }
    g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(on_after_paint),
                                         nullptr);
}

gboolean on_window_mapped(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
    auto* widget = GTK_WIDGET(g_value_get_object(&params[0]));
    if (GTK_IS_WINDOW(widget)) {
        if (GdkFrameClock* clock = gtk_widget_get_frame_clock(widget))
            g_signal_connect(clock, "after-paint", G_CALLBACK(on_after_paint), nullptr);
    }
    return TRUE;
}

// The server up and GTK started as the agent starts it, with `on_map` told
// of every widget mapped from then on (hooked once per `hooked` flag); false,
// the benchmark skipped, when either fails.
bool start_gtk(benchmark::State& state, GSignalEmissionHook on_map, bool& hooked) {
    if (!server().up()) {
        state.SkipWithError("Xvfb did not start");
        return false;
    }
    setenv("GSK_RENDERER", "cairo", 0);
    setenv("GDK_BACKEND", "x11", 1);
    // The agent's heap, which the capture worker shares.
    vindara::use_one_heap_arena();
    if (!gtk_init_check()) {
        state.SkipWithError("GTK could not start");
        return false;
    }
    if (!hooked) {
        g_type_class_unref(g_type_class_ref(GTK_TYPE_WINDOW));
        g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, on_map, nullptr,
                                   nullptr);
        hooked = true;
    }
    return true;
}

// The agent's way from the request to the overlay: the capture worker asks
// the capture's question and takes the frame, the queue's push wakes the main
// loop (an idle source, as the agent's poll waker adds), and the selection
// runs there on the frame.
void BM_RegionRequestToFirstFrame(benchmark::State& state) {
    static bool hooked = false;
    if (!start_gtk(state, on_window_mapped, hooked)) return;
    for (auto _ : state) {
        g_first_paint.reset();
        bool queued = false;
        auto queue = std::make_shared<vindara::CaptureQueue>([&queued] {
            g_idle_add_full(
                G_PRIORITY_DEFAULT,
                [](gpointer data) {
                    *static_cast<bool*>(data) = true;
                    return G_SOURCE_REMOVE;
                },
                &queued, nullptr);
        });
        const auto start = Clock::now();
        vindara::start_capture_worker(queue, vindara::CaptureMode::Region, {});
        while (!queued) g_main_context_iteration(nullptr, TRUE);
        std::vector<vindara::QueuedCapture> taken = queue->take_all();
        if (taken.size() != 1 || !taken.front().region_frame || !taken.front().outcome.is_image()) {
            state.SkipWithError("no region frame from the capture worker");
            return;
        }
        vindara::RegionCapture capture = vindara::select_region(std::move(taken.front().outcome));
        if (!g_first_paint) {
            state.SkipWithError("the overlay never drew");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(*g_first_paint - start).count());
        // Let the closed window go before the next round.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }
}
BENCHMARK(BM_RegionRequestToFirstFrame)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(3)
    ->ReportAggregatesOnly(false);

// Frames GTK draws for the overlay: how long each took from the start of its
// paint cycle to its end (snapshot, damage, cairo rendering, upload).
gboolean on_window_mapped_for_frames(GSignalInvocationHint*, guint, const GValue* params,
                                     gpointer) {
    auto* widget = GTK_WIDGET(g_value_get_object(&params[0]));
    if (GTK_IS_WINDOW(widget)) {
        if (GdkFrameClock* clock = gtk_widget_get_frame_clock(widget))
            vindara::bench::log_frames(clock);
    }
    return TRUE;
}

vindara::RgbaImage patterned_frame() {
    vindara::RgbaImage frame(kWidth, kHeight);
    for (std::uint32_t y = 0; y < frame.height; ++y)
        for (std::uint32_t x = 0; x < frame.width; ++x) {
            std::uint8_t* p = frame.pixel(x, y);
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(y);
            p[2] = static_cast<std::uint8_t>(x ^ y);
            p[3] = 255;
        }
    return frame;
}

using vindara::bench::wait_for_frame;

// A real drag over the overlay on the 4K server: each iteration moves the
// pointer once and times the frame GTK draws for it.
void BM_DragFrameUnderXvfb(benchmark::State& state) {
    static bool hooked = false;
    if (!start_gtk(state, on_window_mapped_for_frames, hooked)) return;
    g_frames = {};
    FakeInput input;
    if (!input.ok()) {
        state.SkipWithError("no XTest connection");
        return;
    }
    const vindara::CapturedImage frame = vindara::whole_screen_image(patterned_frame(), 1.0);
    bool ran = false;
    vindara::SourceHandle drive = vindara::add_timeout(20, [&] {
        if (g_frames.seconds.empty()) return true;  // not drawn yet
        ran = true;
        input.move(400, 300);
        input.send(XCB_BUTTON_PRESS, 1);
        input.sync();
        int step = 0;
        for (auto _ : state) {
            step = (step + 1) % 400;
            const std::size_t before = g_frames.seconds.size();
            input.move(600 + step * 7, 400 + step * 4);
            input.sync();
            if (!wait_for_frame(before)) {
                state.SkipWithError("no frame after a pointer motion");
                break;
            }
            state.SetIterationTime(g_frames.seconds.back());
        }
        input.send(XCB_BUTTON_RELEASE, 1);
        input.sync();
        return false;
    });
    std::optional<vindara::SelectionResult> result = vindara::run_selection_overlay(frame);
    if (result && result->selected) gtk_window_destroy(result->selected->window.get());
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (!ran) state.SkipWithError("the overlay never drew");
}
BENCHMARK(BM_DragFrameUnderXvfb)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200)
    ->Repetitions(3);

// One redraw of the whole 4K overlay while the selection grows, the frame
// painted from the one surface made before the drag.
void BM_DrawOverlayWhileDragging(benchmark::State& state) {
    vindara::RgbaImage frame = patterned_frame();
    vindara::CairoSurfacePtr surface = vindara::frozen_frame_surface(frame);
    vindara::CairoSurfacePtr target{
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight)};
    vindara::OverlayScene scene{surface.get(), vindara::FramePlacement{}, {}};
    int step = 0;
    for (auto _ : state) {
        step = (step + 7) % 1500;
        scene.selection = {400, 300, 200.0 + step * 2, 150.0 + step};
        cairo_t* cr = cairo_create(target.get());
        vindara::draw_selection_overlay(cr, kWidth, kHeight, scene);
        cairo_destroy(cr);
        cairo_surface_flush(target.get());
    }
}
BENCHMARK(BM_DrawOverlayWhileDragging)->Unit(benchmark::kMillisecond)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
