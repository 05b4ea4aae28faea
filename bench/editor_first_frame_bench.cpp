// From a finished 3840x2160 screen capture to the editor's first frame on
// screen, drawn by GTK, on a private Xvfb of that size. Goal: at most 250 ms
// median. The clock starts where the agent hands the capture over
// (create_editor_window, then present_editor_window) and stops once the last
// drawing request of the first frame has been answered by the server. The
// counters tell where the time goes, in milliseconds from the start.
//
// GTK's own floor, measured in the same rounds: a plain full-screen GTK
// window that draws nothing but its background, from gtk_window_new to its
// first frame on the server (gtk_window_ms), and the editor's time as a
// multiple of it (gtk_window_ratio). What the editor adds is the difference.

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <optional>

#include "annotation/editor/window.h"
#include "editor_bench_main.h"
#include "settings/app_settings.h"

namespace vindara {
namespace {

constexpr std::uint32_t kWidth = 3840;
constexpr std::uint32_t kHeight = 2160;
using Clock = std::chrono::steady_clock;

// What happened when in the first frame cycle of one window.
struct FirstFrame {
    Clock::time_point start;
    std::optional<Clock::time_point> created;    // create_editor_window returned
    std::optional<Clock::time_point> presented;  // present_editor_window returned
    std::optional<Clock::time_point> layout;     // the first frame's layout began
    std::optional<Clock::time_point> paint;   // GTK's paint handler had run (snapshot and render)
    std::optional<Clock::time_point> render;  // the surface was asked to render
    std::optional<Clock::time_point> drawn;   // the server answered after it
};
FirstFrame g_frame;

double ms(const std::optional<Clock::time_point>& t) {
    return t ? std::chrono::duration<double, std::milli>(*t - g_frame.start).count() : 0.0;
}

gboolean on_render_emitted(GSignalInvocationHint*, guint, const GValue*, gpointer) {
    if (!g_frame.render) g_frame.render = Clock::now();
    return TRUE;
}

void on_layout(GdkFrameClock*, gpointer) {
    if (!g_frame.layout) g_frame.layout = Clock::now();
}

void on_paint(GdkFrameClock*, gpointer) {
    if (!g_frame.paint) g_frame.paint = Clock::now();
}

void on_after_paint(GdkFrameClock*, gpointer) {
    // A cycle that only laid out drew nothing yet.
    if (!g_frame.render || g_frame.drawn) return;
    // Drawn means drawn on the server, not just sent to it.
    gdk_display_sync(gdk_display_get_default());
    g_frame.drawn = Clock::now();
}

void run_until(const std::function<bool()>& done) {
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (!done() && Clock::now() < end) g_main_context_iteration(nullptr, FALSE);
}

void hook_render_signal() {
    static bool hooked = false;
    if (hooked) return;
    g_type_class_unref(g_type_class_ref(GDK_TYPE_SURFACE));
    g_signal_add_emission_hook(g_signal_lookup("render", GDK_TYPE_SURFACE), 0, on_render_emitted,
                               nullptr, nullptr);
    hooked = true;
}

// Runs the main loop until `window`, shown already, has its first frame on
// the server; whether it had.
bool wait_for_first_frame(GtkWindow* window) {
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window));
    if (!clock) return false;
    const gulong handlers[] = {
        g_signal_connect(clock, "layout", G_CALLBACK(on_layout), nullptr),
        g_signal_connect(clock, "paint", G_CALLBACK(on_paint), nullptr),
        g_signal_connect(clock, "after-paint", G_CALLBACK(on_after_paint), nullptr)};
    run_until([] { return g_frame.drawn.has_value(); });
    for (gulong h : handlers) g_signal_handler_disconnect(clock, h);
    return g_frame.drawn.has_value();
}

// The plain window's first frame, in milliseconds; none when it never drew.
std::optional<double> plain_window_first_frame() {
    g_frame = {};
    g_frame.start = Clock::now();
    GtkWindow* window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_default_size(window, kWidth, kHeight);
    gtk_window_fullscreen(window);
    gtk_window_present(window);
    const bool drawn = wait_for_first_frame(window);
    const double took = ms(g_frame.drawn);
    gtk_window_destroy(window);
    run_until([] { return g_main_context_pending(nullptr) == FALSE; });
    if (!drawn) return std::nullopt;
    return took;
}

void BM_EditorFirstFrame(benchmark::State& run) {
    hook_render_signal();
    const std::shared_ptr<const RgbaImage> image =
        bench::desktop_capture(static_cast<int>(kWidth), static_cast<int>(kHeight));
    const LogicalRect placement{0, 0, kWidth, kHeight};
    double created = 0, presented = 0, layout = 0, paint = 0, render = 0, editor = 0, plain = 0;
    for (auto _ : run) {
        g_frame = {};
        g_frame.start = Clock::now();
        auto window = create_editor_window(AnnotationSession(image));
        g_frame.created = Clock::now();
        present_editor_window(*window, placement);
        g_frame.presented = Clock::now();
        if (!wait_for_first_frame(window->window())) {
            run.SkipWithError("the editor never drew");
            return;
        }
        run.SetIterationTime(std::chrono::duration<double>(*g_frame.drawn - g_frame.start).count());
        editor += ms(g_frame.drawn);
        created += ms(g_frame.created);
        presented += ms(g_frame.presented);
        layout += ms(g_frame.layout);
        paint += ms(g_frame.paint);
        render += ms(g_frame.render);
        // Shown and settled, then gone, before the next round.
        run_until([&] { return !window->geometry_line_pending(); });
        window.reset();
        run_until([] { return g_main_context_pending(nullptr) == FALSE; });

        run.PauseTiming();
        std::optional<double> floor = plain_window_first_frame();
        run.ResumeTiming();
        if (!floor) {
            run.SkipWithError("the plain window never drew");
            return;
        }
        plain += *floor;
    }
    const double n = static_cast<double>(run.iterations());
    run.counters["created_ms"] = created / n;
    run.counters["presented_ms"] = presented / n;
    run.counters["layout_ms"] = layout / n;
    run.counters["paint_ms"] = paint / n;
    run.counters["render_ms"] = render / n;
    run.counters["gtk_window_ms"] = plain / n;
    run.counters["gtk_window_ratio"] = plain > 0 ? editor / plain : 0;
}

BENCHMARK(BM_EditorFirstFrame)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(9);

}  // namespace
}  // namespace vindara

int main(int argc, char** argv) {
    return vindara::bench::run_editor_benchmarks(argc, argv, static_cast<int>(vindara::kWidth),
                                                 static_cast<int>(vindara::kHeight));
}
