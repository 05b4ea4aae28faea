#pragma once
// What the editor benchmarks share: a desktop-like screen capture and a
// main that runs them on a private X server and session bus, with GTK set
// up as the agent sets it up and settings in a folder of the run's own.

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "bench_xvfb.h"
#include "desktop_picture.h"
#include "utilities/cairo_image.h"

namespace vindara::bench {

// A screen as people have it, so that encoding and drawing cost what they
// do for a real capture.
inline const std::shared_ptr<const RgbaImage>& desktop_capture(int width, int height) {
    static const std::shared_ptr<const RgbaImage> image = [&] {
        CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
        CairoContextPtr cr(cairo_create(surface.get()));
        paint_desktop(cr.get(), width, height);
        cairo_surface_flush(surface.get());
        return std::make_shared<const RgbaImage>(cairo_surface_to_image(surface.get()).value());
    }();
    return image;
}

inline int run_editor_benchmarks(int argc, char** argv, int width, int height) {
    char folder[] = "/tmp/vindara-editor-bench.XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const std::filesystem::path root(folder);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    setenv("XDG_PICTURES_DIR", (root / "pictures").c_str(), 1);
    // As the agent runs GTK: cairo drawing, no GL.
    setenv("GSK_RENDERER", "cairo", 1);
    setenv("GDK_DEBUG", "gl-disable", 1);
    setenv("GDK_BACKEND", "x11", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    int status = 1;
    {
        BenchXvfb xvfb(width, height);
        BenchBus bus;
        if (xvfb.up() && bus.up() && gtk_init_check()) {
            benchmark::Initialize(&argc, argv);
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
            status = 0;
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return status;
}

}  // namespace vindara::bench
