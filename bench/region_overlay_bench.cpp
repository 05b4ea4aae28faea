// The region overlay on a 4K screen. Goals: from the region request (the
// screen grab included) to the overlay's first frame drawn at most 120 ms
// median on a private Xvfb; each redraw while dragging at most 8 ms.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <gtk/gtk.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <X11/keysym.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "bench_xvfb.h"
#include "capture/region_capture.h"
#include "capture/selection_draw.h"
#include "utilities/image_encoding.h"

namespace {

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
using Clock = std::chrono::steady_clock;

vindara::bench::BenchXvfb& server() {
    static vindara::bench::BenchXvfb instance(kWidth, kHeight);
    return instance;
}

// Ends the overlay the way a user would: Escape through XTest.
void press_escape() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return;
    }
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(c);
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, XK_Escape);
    if (codes && codes[0] != XCB_NO_SYMBOL) {
        xcb_test_fake_input(c, XCB_KEY_PRESS, codes[0], XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(c, XCB_KEY_RELEASE, codes[0], XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
    free(codes);
    xcb_key_symbols_free(symbols);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
}

std::optional<Clock::time_point> g_first_paint;

void on_after_paint(GdkFrameClock* clock, gpointer) {
    if (!g_first_paint) {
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

void BM_RegionRequestToFirstFrame(benchmark::State& state) {
    if (!server().up()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    // As the agent does at start-up.
    setenv("GSK_RENDERER", "cairo", 0);
    setenv("GDK_BACKEND", "x11", 1);
    if (!gtk_init_check()) {
        state.SkipWithError("GTK could not start");
        return;
    }
    static bool hooked = false;
    if (!hooked) {
        g_type_class_unref(g_type_class_ref(GTK_TYPE_WINDOW));
        g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, on_window_mapped,
                                   nullptr, nullptr);
        hooked = true;
    }
    for (auto _ : state) {
        g_first_paint.reset();
        const auto start = Clock::now();
        vindara::RegionCapture capture = vindara::capture_region();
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

// One redraw of the whole 4K overlay while the selection grows, the frame
// painted from the one surface made before the drag.
void BM_DrawOverlayWhileDragging(benchmark::State& state) {
    vindara::RgbaImage frame(kWidth, kHeight);
    for (std::uint32_t y = 0; y < frame.height; ++y)
        for (std::uint32_t x = 0; x < frame.width; ++x) {
            std::uint8_t* p = frame.pixel(x, y);
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(y);
            p[2] = static_cast<std::uint8_t>(x ^ y);
            p[3] = 255;
        }
    vindara::CairoSurfacePtr surface = vindara::image_to_cairo_surface(frame);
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
