// How long the editor takes to close after save and after copy: a 3840x2160
// capture with twenty annotations, full screen on a private X server, from
// the action to the closed window (settling, flattening, encoding, writing
// or offering the clipboard). Goal: 300 ms median. Share closes before its
// upload starts, so its figure is the flattening alone and is shown beside.

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <chrono>

#include "annotation/annotation_renderer.h"
#include "annotation/editor/window.h"
#include "bench_annotations.h"
#include "editor_bench_main.h"
#include "settings/app_settings.h"
#include "utilities/image_encoding.h"

namespace vindara {
namespace {

constexpr std::uint32_t kWidth = 3840;
constexpr std::uint32_t kHeight = 2160;

const RgbaImage& desktop_capture() {
    return *bench::desktop_capture(static_cast<int>(kWidth), static_cast<int>(kHeight));
}

AnnotationSession busy_session() {
    AnnotationSession session(desktop_capture());
    auto annotations = bench::mixed_annotations(kWidth, kHeight);
    annotations.resize(20);
    session.annotations = std::move(annotations);
    return session;
}

void run_until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < end)
        g_main_context_iteration(nullptr, FALSE);
}

// One editor per iteration, shown and settled before the clock starts.
void close_after(benchmark::State& run, const char* action) {
    for (auto _ : run) {
        auto editor = create_editor_window(busy_session());
        present_editor_window(*editor, std::nullopt);
        run_until([&] {
            return gtk_widget_get_mapped(GTK_WIDGET(editor->window())) &&
                   !editor->geometry_line_pending();
        });
        const auto start = std::chrono::steady_clock::now();
        g_action_group_activate_action(editor->action_group(), action, nullptr);
        const auto end = std::chrono::steady_clock::now();
        if (!editor->closed()) run.SkipWithError("the editor did not close");
        run.SetIterationTime(std::chrono::duration<double>(end - start).count());
        editor.reset();
        run_until([] { return g_main_context_pending(nullptr) == FALSE; });
    }
}

void BM_SaveClosesEditor(benchmark::State& run) { close_after(run, "editor.save"); }
void BM_CopyClosesEditor(benchmark::State& run) { close_after(run, "editor.copy"); }

// The pieces, for reading the figures above.
void BM_FlattenOnly(benchmark::State& run) {
    AnnotationSession session = busy_session();
    for (auto _ : run) benchmark::DoNotOptimize(render_flattened_image(session));
}
void BM_EncodePngOnly(benchmark::State& run) {
    const RgbaImage image = *render_flattened_image(*std::make_unique<AnnotationSession>(busy_session()));
    for (auto _ : run) benchmark::DoNotOptimize(encode_capture_image(image, ImageFormat::Png));
}
void BM_EncodeTiffOnly(benchmark::State& run) {
    const RgbaImage image = *render_flattened_image(*std::make_unique<AnnotationSession>(busy_session()));
    for (auto _ : run) benchmark::DoNotOptimize(encode_tiff(image));
}

BENCHMARK(BM_SaveClosesEditor)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyClosesEditor)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlattenOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodePngOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodeTiffOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vindara

int main(int argc, char** argv) {
    return vindara::bench::run_editor_benchmarks(argc, argv, static_cast<int>(vindara::kWidth),
                                                 static_cast<int>(vindara::kHeight));
}
