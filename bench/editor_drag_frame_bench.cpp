// A real drag in the editor's window on a 3840x2160 private Xvfb, with a busy
// document (fifty annotations, one blur and one pixelate box): each iteration
// moves the pointer once through XTest and times the frame drawn for it, from
// the start of its paint cycle to its last drawing request answered by the
// server. Goal: 16 ms median (the canvas's own share is timed by
// annotation_editor_bench).

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include "annotation/annotation_geometry.h"
#include "annotation/editor/window.h"
#include "bench_annotations.h"
#include "bench_frames.h"
#include "editor_bench_main.h"

namespace vindara {
namespace {

constexpr std::uint32_t kWidth = 3840;
constexpr std::uint32_t kHeight = 2160;

using bench::FakeInput;
using bench::g_frames;

void BM_EditorDragFrame(benchmark::State& run) {
    AnnotationSession session(
        bench::desktop_capture(static_cast<int>(kWidth), static_cast<int>(kHeight)));
    session.annotations = bench::mixed_annotations(kWidth, kHeight);
    session.annotations.push_back(
        bench::make(AnnotationKind::Blur,
                    {{kWidth * 0.3, kHeight * 0.3}, {kWidth * 0.5, kHeight * 0.55}}, 15, {}));
    // Grab a rectangle by its top edge: the full-screen image maps one to one.
    const Annotation* rect = nullptr;
    for (const Annotation& a : session.annotations)
        if (a.kind == AnnotationKind::Rectangle) rect = &a;
    const LogicalRect box = annotation_bounds(*rect);
    const int grip_x = static_cast<int>(box.x + box.width / 2);
    const int grip_y = static_cast<int>(box.y);
    session.selection = rect->id;

    auto editor = create_editor_window(std::move(session));
    editor->canvas_state()->tool.reset();
    present_editor_window(*editor, LogicalRect{0, 0, kWidth, kHeight});
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(editor->window()));
    g_frames = {};
    bench::log_frames(clock);
    if (!bench::wait_for_frame(0)) {
        run.SkipWithError("the editor never drew");
        return;
    }
    FakeInput pointer;
    pointer.move(grip_x, grip_y);
    pointer.send(XCB_BUTTON_PRESS, 1);
    pointer.sync();
    int step = 0;
    for (auto _ : run) {
        ++step;
        const std::size_t before = g_frames.seconds.size();
        pointer.move(grip_x + 20 + (step % 200) * 3, grip_y + 10 + (step % 150) * 2);
        pointer.sync();
        if (!bench::wait_for_frame(before)) {
            run.SkipWithError("no frame after a pointer motion");
            break;
        }
        run.SetIterationTime(g_frames.seconds.back());
    }
    pointer.send(XCB_BUTTON_RELEASE, 1);
    pointer.sync();
    bench::stop_logging_frames(clock);
    editor.reset();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

BENCHMARK(BM_EditorDragFrame)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(100)
    ->Repetitions(3);

}  // namespace
}  // namespace vindara

int main(int argc, char** argv) {
    return vindara::bench::run_editor_benchmarks(argc, argv, static_cast<int>(vindara::kWidth),
                                                 static_cast<int>(vindara::kHeight));
}
