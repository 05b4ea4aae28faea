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

namespace vindara {
namespace {

// Screenshot-like content: flat panels, hard edges, gradients and noise.
RgbaImage test_image(std::uint32_t w, std::uint32_t h) {
    RgbaImage image(w, h);
    std::uint32_t state = 12345;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            state = state * 1664525u + 1013904223u;
            std::uint8_t* p = image.pixel(x, y);
            const bool panel = (x / 97 + y / 61) % 3 == 0;
            p[0] = panel ? 240 : static_cast<std::uint8_t>(x * 255 / w);
            p[1] = ((x / 3 + y / 11) % 2) ? 220 : 30;
            p[2] = panel ? 20 : static_cast<std::uint8_t>(state >> 24);
            p[3] = 255;
        }
    return image;
}

Annotation make(AnnotationKind kind, std::vector<AnnotationPoint> points, double stroke_width,
                AnnotationColor color) {
    Annotation a = start_annotation(kind, points.front(), color, stroke_width);
    a.points = std::move(points);
    return a;
}

// Fifty annotations of every drawn kind spread over the image, no blur.
std::vector<Annotation> mixed_annotations(double w, double h) {
    std::vector<Annotation> out;
    const AnnotationColor colors[] = {{1, 0.23, 0.19, 1}, {0.2, 0.5, 1, 0.8}, {1, 0.9, 0, 1}};
    for (int i = 0; out.size() < 50; ++i) {
        const double fx = (i * 37 % 100) / 100.0;
        const double fy = (i * 61 % 100) / 100.0;
        const AnnotationPoint a{w * fx * 0.8, h * fy * 0.8};
        const AnnotationPoint b{a.x + w * 0.15, a.y + h * 0.12};
        const AnnotationColor color = colors[i % 3];
        switch (i % 8) {
            case 0: {
                std::vector<AnnotationPoint> stroke;
                for (int k = 0; k < 60; ++k)
                    stroke.push_back({a.x + k * 6.0, a.y + 40 * std::sin(k * 0.3)});
                out.push_back(make(AnnotationKind::Pen, stroke, 15, color));
                break;
            }
            case 1:
                out.push_back(make(AnnotationKind::Arrow, {a, b}, 15, color));
                break;
            case 2:
                out.push_back(make(AnnotationKind::Rectangle, {a, b}, 15, color));
                break;
            case 3:
                out.push_back(make(AnnotationKind::Ellipse, {a, b}, 15, color));
                break;
            case 4:
                out.push_back(make(AnnotationKind::Line, {a, b}, 8, color));
                break;
            case 5:
                out.push_back(make(AnnotationKind::Highlight, {a, b}, 15, color));
                break;
            case 6: {
                Annotation text = make(AnnotationKind::Text, {a}, 15, color);
                text.text = "Look here";
                out.push_back(text);
                break;
            }
            case 7:
                out.push_back(
                    make(AnnotationKind::Pixelate, {a, {a.x + 200, a.y + 120}}, 15, color));
                break;
        }
    }
    return out;
}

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
