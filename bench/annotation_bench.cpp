// Speed of the annotation renderer's hot paths: the whole-image blur, the
// flattening of a busy document, and one pixelate box.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "annotation/annotation_draw.h"
#include "annotation/annotation_effects.h"
#include "annotation/annotation_renderer.h"
#include "annotation/surface_pixels.h"
#include "bench_annotations.h"
#include "utilities/cairo_image.h"

namespace vindara {
namespace {

using bench::make;
using bench::mixed_annotations;
using bench::test_image;

void print_blur_deviation() {
    // The exact Gaussian is slow, so the comparison runs on a smaller image at
    // both strengths the goals name.
    const RgbaImage image = test_image(640, 360);
    for (float sigma : {10.8f, 21.6f}) {
        const RgbaImage fast = blur_whole_image(image, sigma);
        const RgbaImage exact = gaussian_blur_exact(image, sigma);
        int worst = 0;
        for (std::size_t i = 0; i < image.pixels.size(); ++i)
            worst = std::max(worst, std::abs(int(fast.pixels[i]) - int(exact.pixels[i])));
        std::printf(
            "blur_whole_image sigma %.1f: largest deviation from the exact Gaussian: %d/255\n",
            sigma, worst);
    }
}

void BM_BlurWholeImage(benchmark::State& state) {
    const RgbaImage image = test_image(static_cast<std::uint32_t>(state.range(0)),
                                       static_cast<std::uint32_t>(state.range(1)));
    // The first blur pages in the memory of its result and scratch, which the
    // later ones get back from the heap; that cost is the system's, not the
    // blur's, and would otherwise be most of a short run.
    benchmark::DoNotOptimize(blur_whole_image(image));
    for (auto _ : state) benchmark::DoNotOptimize(blur_whole_image(image));
    state.counters["sigma"] = blur_sigma(image.width, image.height);
}
BENCHMARK(BM_BlurWholeImage)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_RenderFlattenedImage(benchmark::State& state) {
    const bool with_blur = state.range(0) != 0;
    AnnotationSession session(test_image(3840, 2160));
    session.annotations = mixed_annotations(3840, 2160);
    if (with_blur)
        session.annotations.push_back(
            make(AnnotationKind::Blur, {{600, 400}, {1800, 1100}}, 15, {}));
    benchmark::DoNotOptimize(render_flattened_image(session));  // warms the blur cache and fonts
    for (auto _ : state) benchmark::DoNotOptimize(render_flattened_image(session));
}
BENCHMARK(BM_RenderFlattenedImage)
    ->ArgName("blur")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_PixelateBox(benchmark::State& state) {
    const RgbaImage image = test_image(3840, 2160);
    CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 3840, 2160));
    CairoContextPtr cr(cairo_create(surface.get()));
    const Annotation box = make(AnnotationKind::Pixelate, {{1001, 703}, {2001, 1303}}, 15, {});
    for (auto _ : state) draw_annotation(box, cr.get(), image, nullptr);
}
BENCHMARK(BM_PixelateBox)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline the box avoids: pixelating the whole image.
void BM_PixelateWholeImage(benchmark::State& state) {
    const RgbaImage image = test_image(3840, 2160);
    benchmark::DoNotOptimize(pixelate_image(image, 50));  // pages in the result's memory
    for (auto _ : state) benchmark::DoNotOptimize(pixelate_image(image, 50));
}
BENCHMARK(BM_PixelateWholeImage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vindara

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    vindara::print_blur_deviation();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
