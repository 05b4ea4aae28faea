// The onboarding's painting into image surfaces, read back pixel by pixel
// against the colours and the geometry the window is drawn with.
#include "onboarding/style.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>

#include "utilities/glib_ptr.h"

namespace vindara {
namespace {

struct Rgb {
    double r, g, b;
};

class Surface {
  public:
    Surface(int width, int height)
        : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height),
                   cairo_surface_destroy),
          cr_(cairo_create(surface_.get()), cairo_destroy) {}
    cairo_t* cr() const { return cr_.get(); }
    // The pixel as 0..255 channels, premultiplied alpha undone.
    std::array<int, 4> at(int x, int y) {
        cairo_surface_flush(surface_.get());
        const unsigned char* data = cairo_image_surface_get_data(surface_.get());
        const int stride = cairo_image_surface_get_stride(surface_.get());
        std::uint32_t value;
        std::memcpy(&value, data + y * stride + x * 4, 4);
        const int a = static_cast<int>(value >> 24);
        auto channel = [&](int shift) {
            const int c = static_cast<int>((value >> shift) & 0xff);
            return a ? (c * 255 + a / 2) / a : 0;
        };
        return {channel(16), channel(8), channel(0), a};
    }

  private:
    std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> surface_;
    std::unique_ptr<cairo_t, void (*)(cairo_t*)> cr_;
};

// The background as the window paints it, worked out at one point with the
// usual "over" blending of each layer in turn.
Rgb expected_background(double x, double y, double w, double h) {
    const double t = y / h;
    Rgb c{0.141 + (0.114 - 0.141) * t, 0.153 + (0.122 - 0.153) * t, 0.176 + (0.141 - 0.176) * t};
    struct Glow {
        Rgb colour;
        double alpha, cx, cy, r;
    };
    const Glow glows[] = {
        {{0.404, 0.271, 0.137}, 0.62, 0.94 * w, 0.46 * h, 0.82 * w},
        {{0.612, 0.431, 0.212}, 0.52, 1.02 * w, 0.40 * h, 0.46 * w},
        {{0.247, 0.51, 0.902}, 0.13, 0.5 * w, 0.26 * h, 0.26 * w},
    };
    auto over = [&c](Rgb top, double a) {
        c = {top.r * a + c.r * (1 - a), top.g * a + c.g * (1 - a), top.b * a + c.b * (1 - a)};
    };
    for (const Glow& glow : glows) {
        const double d = std::hypot(x - glow.cx, y - glow.cy) / glow.r;
        if (d < 1) over(glow.colour, glow.alpha * (1 - d));
    }
    if (y < 0.22 * h) over({1, 1, 1}, 0.04 * (1 - y / (0.22 * h)));
    return c;
}

void expect_near_colour(const std::array<int, 4>& got, Rgb want, int x, int y) {
    const int tolerance = 3;  // gradients are dithered and rounded per layer
    EXPECT_NEAR(got[0], want.r * 255, tolerance) << "red at " << x << "," << y;
    EXPECT_NEAR(got[1], want.g * 255, tolerance) << "green at " << x << "," << y;
    EXPECT_NEAR(got[2], want.b * 255, tolerance) << "blue at " << x << "," << y;
    EXPECT_EQ(got[3], 255) << "opaque at " << x << "," << y;
}

TEST(OnboardingStyle, BackgroundMatchesItsLayersAtProbePointsForAnySize) {
    // The window's own size, and another: everything scales with the area.
    for (auto [w, h] : {std::pair{720, 448}, std::pair{300, 500}}) {
        Surface surface(w, h);
        paint_onboarding_background(surface.cr(), w, h);
        const std::pair<double, double> probes[] = {
            {0, 0},          {0.5, 0.26},  {0.94, 0.46}, {0.99, 0.40}, {0.1, 0.9},
            {0.3, 0.1},      {0.7, 0.7},   {0.5, 0.99},  {0.05, 0.5},  {0.8, 0.2},
        };
        for (auto [fx, fy] : probes) {
            const int x = static_cast<int>(fx * (w - 1));
            const int y = static_cast<int>(fy * (h - 1));
            expect_near_colour(surface.at(x, y),
                               expected_background(x + 0.5, y + 0.5, w, h), x, y);
        }
    }
    // The warm glow on the right is what a user sees first: far warmer than
    // the cool left edge at the same height.
    Surface surface(720, 448);
    paint_onboarding_background(surface.cr(), 720, 448);
    EXPECT_GT(surface.at(690, 200)[0], surface.at(10, 200)[0] + 40);
}

TEST(OnboardingStyle, LogoMarkBracketsAndDotInTheSmallerSide) {
    const MarkColor blue{0.51, 0.72, 1.0};
    Surface surface(100, 140);
    paint_logo_mark(surface.cr(), 100, 140, blue);
    const std::array<int, 4> mark{130, 184, 255, 255};
    const std::array<int, 4> empty{0, 0, 0, 0};
    // s = 100: the corners of the brackets at 12 and 88, the dot at 50.
    EXPECT_EQ(surface.at(12, 12), mark);   // top left corner
    EXPECT_EQ(surface.at(12, 30), mark);   // its vertical arm
    EXPECT_EQ(surface.at(30, 12), mark);   // its horizontal arm
    EXPECT_EQ(surface.at(87, 87), mark);   // bottom right corner
    EXPECT_EQ(surface.at(87, 12), mark);
    EXPECT_EQ(surface.at(12, 87), mark);
    EXPECT_EQ(surface.at(50, 50), mark);   // the dot
    EXPECT_EQ(surface.at(50, 12), empty);  // the gap between two brackets
    EXPECT_EQ(surface.at(12, 50), empty);
    EXPECT_EQ(surface.at(35, 35), empty);  // between a bracket and the dot
    EXPECT_EQ(surface.at(50, 120), empty); // nothing below the square
    // Line width 0.09 s: 4.5 px either side of the arm's centre line.
    EXPECT_EQ(surface.at(12, 30)[3], 255);
    EXPECT_EQ(surface.at(18, 30), empty);

    Surface tiny(1, 1);
    paint_logo_mark(tiny.cr(), 0.5, 10, blue);
    EXPECT_EQ(tiny.at(0, 0), empty) << "nothing below one pixel";
}

TEST(OnboardingStyle, RadialGlowFadesFromItsAlphaToNothing) {
    Surface surface(200, 200);
    paint_radial_glow(surface.cr(), {1, 0, 0}, 0.5, 100, 100, 80);
    EXPECT_NEAR(surface.at(100, 100)[3], 127, 2);
    EXPECT_NEAR(surface.at(140, 100)[3], 64, 3);
    EXPECT_EQ(surface.at(190, 100)[3], 0);
    EXPECT_EQ(surface.at(100, 100)[0], 255);
}

TEST(OnboardingStyle, StylesheetParsesWithoutErrors) {
    // Loaded without a display: the provider's parser reports every rule it
    // cannot read.
    int errors = 0;
    auto provider = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
    g_signal_connect(provider.get(), "parsing-error",
                     G_CALLBACK(+[](GtkCssProvider*, GtkCssSection*, GError*, gpointer count) {
                         ++*static_cast<int*>(count);
                     }),
                     &errors);
    gtk_css_provider_load_from_data(provider.get(), onboarding_css(), -1);
    EXPECT_EQ(errors, 0);
}

}  // namespace
}  // namespace vindara
