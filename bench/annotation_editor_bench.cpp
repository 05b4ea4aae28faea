// Speed of the editor's canvas on pointer motion: the canvas's own share of
// one frame of a drag, with a busy document (fifty annotations, one blur and
// one pixelate box) at 1920x1080 and 3840x2160. As the canvas does before
// GTK draws its nodes: the drag steps, the picture catches up where the
// document changed, and the decorations are drawn where they are. GTK's
// share (the tiles of the changed area drawn again, the frame handed to the
// server) is timed with the rest of the frame by editor_drag_frame_bench.

#include <benchmark/benchmark.h>

#include <cstdio>

#include "annotation/annotation_renderer.h"
#include "annotation/editor/canvas_drawing.h"
#include "bench_annotations.h"
#include "settings/app_settings.h"
#include "utilities/cairo_image.h"

namespace vindara {
namespace {

struct Editor {
    explicit Editor(std::uint32_t w, std::uint32_t h)
        : settings(open_settings_suite("bench", "/nonexistent/bench-settings.json")),
          state(AnnotationSession(bench::test_image(w, h)), settings),
          target(cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(w),
                                            static_cast<int>(h))) {
        state.session.annotations = bench::mixed_annotations(w, h);
        state.session.annotations.push_back(
            bench::make(AnnotationKind::Blur, {{w * 0.3, h * 0.3}, {w * 0.5, h * 0.55}}, 15, {}));
        state.tool.reset();
        // The first frame: the whole picture.
        picture.update(state.session);
    }

    // The decorations over the picture, as the canvas draws them for GTK
    // (the full-screen image maps one to one).
    void draw_decorations() {
        const PixelBox area = canvas_decoration_area(state, picture, 1);
        if (area.empty()) return;
        CairoContextPtr cr(cairo_create(target.get()));
        cairo_rectangle(cr.get(), area.x, area.y, area.width, area.height);
        cairo_clip(cr.get());
        draw_canvas_decorations(state, picture, cr.get(), 1);
        cairo_surface_flush(target.get());
    }

    // One motion: the drag steps, the picture catches up, the decorations
    // are drawn.
    void motion(AnnotationPoint to) {
        canvas_drag_update(state, to);
        benchmark::DoNotOptimize(picture.update(state.session));
        draw_decorations();
    }

    AppSettings settings;
    CanvasState state;
    CanvasPicture picture;
    CairoSurfacePtr target;
};

void BM_MoveDragFrame(benchmark::State& run) {
    const auto w = static_cast<std::uint32_t>(run.range(0));
    const auto h = static_cast<std::uint32_t>(run.range(1));
    Editor editor(w, h);
    // Grab a rectangle of the document by its top edge.
    const Annotation* rect = nullptr;
    for (const Annotation& a : editor.state.session.annotations)
        if (a.kind == AnnotationKind::Rectangle) rect = &a;
    const LogicalRect box = annotation_bounds(*rect);
    const AnnotationPoint grip{box.x + box.width / 2, box.y};
    editor.state.session.selection = rect->id;
    canvas_drag_begin(editor.state, grip, 1);
    int step = 0;
    for (auto _ : run) {
        ++step;
        editor.motion({grip.x + (step % 200) * 2.0, grip.y + (step % 150) * 1.5});
    }
}
BENCHMARK(BM_MoveDragFrame)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_FirstBlurBoxDragFrame(benchmark::State& run) {
    const auto w = static_cast<std::uint32_t>(run.range(0));
    const auto h = static_cast<std::uint32_t>(run.range(1));
    Editor editor(w, h);
    // No blur annotation yet: the box being dragged is the first.
    auto& list = editor.state.session.annotations;
    std::erase_if(list, [](const Annotation& a) { return a.kind == AnnotationKind::Blur; });
    editor.picture.update(editor.state.session);
    editor.state.tool = AnnotationTool::Blur;
    const AnnotationPoint from{w * 0.1, h * 0.1};
    canvas_drag_begin(editor.state, from, 1);
    int step = 0;
    editor.motion({from.x + 100, from.y + 80});  // the first frame makes the blur
    for (auto _ : run) {
        ++step;
        editor.motion({from.x + 100 + (step % 300) * 2.0, from.y + 80 + (step % 200) * 1.5});
    }
}
BENCHMARK(BM_FirstBlurBoxDragFrame)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// For comparison: the frame as a plain draw function would paint it, the
// whole document flattened and the whole canvas painted on every motion.
void BM_MoveDragFrameWithoutCache(benchmark::State& run) {
    const auto w = static_cast<std::uint32_t>(run.range(0));
    const auto h = static_cast<std::uint32_t>(run.range(1));
    Editor editor(w, h);
    int step = 0;
    for (auto _ : run) {
        ++step;
        auto& moved = editor.state.session.annotations[2];
        moved = translate_annotation(moved, step % 2 ? 3 : -3, 0);
        auto flat = render_flattened_image(editor.state.session);
        CairoSurfacePtr surface = image_to_cairo_surface(*flat);
        CairoContextPtr cr(cairo_create(editor.target.get()));
        cairo_set_source_surface(cr.get(), surface.get(), 0, 0);
        cairo_paint(cr.get());
        benchmark::DoNotOptimize(surface.get());
    }
}
BENCHMARK(BM_MoveDragFrameWithoutCache)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace vindara

BENCHMARK_MAIN();
