// The overlay presenter on a private X server: its pictures read back from
// the screen, the parts another window uncovered painted again, a scaled
// display drawn in device pixels, and the window handed back to GTK: when
// the presenter ends, when the window outgrows the painter's segment, and
// from the start on a server without shared memory.
#include "capture/x11_overlay_presenter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture/selection_draw.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/test_display.h"
#include "utilities/cairo_image.h"

// Last: the X headers define short macro names.
#include <gdk/x11/gdkx.h>

namespace vindara {
namespace {

using testing::TestDisplay;
using Clock = std::chrono::steady_clock;

// Runs the default context until `done`, for five seconds at most.
bool pump_until(const std::function<bool()>& done) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (Clock::now() > deadline) return false;
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(2000);
    }
    return true;
}

RgbaImage patterned(int width, int height) {
    RgbaImage image(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x) {
            std::uint8_t* p = image.pixel(x, y);
            p[0] = static_cast<std::uint8_t>(40 + x % 200);
            p[1] = static_cast<std::uint8_t>(40 + y % 200);
            p[2] = static_cast<std::uint8_t>(40 + (x ^ y) % 200);
            p[3] = 255;
        }
    return image;
}

std::uint32_t rgb_at(const RgbaImage& image, int x, int y) {
    const std::uint8_t* p =
        image.pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
    return static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
}

std::uint32_t dimmed(std::uint32_t rgb) {
    auto d = [](std::uint32_t v) {
        return static_cast<std::uint32_t>(static_cast<double>(v) * (1 - kDimAlpha) + 0.5);
    };
    return d(rgb >> 16) << 16 | d(rgb >> 8 & 0xff) << 8 | d(rgb & 0xff);
}

bool near(std::optional<std::uint32_t> seen, std::uint32_t want, int tolerance) {
    if (!seen) return false;
    for (int shift : {16, 8, 0}) {
        const int a = static_cast<int>(*seen >> shift & 0xff);
        const int b = static_cast<int>(want >> shift & 0xff);
        if (std::abs(a - b) > tolerance) return false;
    }
    return true;
}

std::string hex(std::optional<std::uint32_t> rgb) {
    if (!rgb) return "unreadable";
    char text[16];
    std::snprintf(text, sizeof text, "#%06x", *rgb);
    return text;
}

void paint_solid(GtkDrawingArea*, cairo_t* cr, int, int, gpointer) {
    cairo_set_source_rgb(cr, 0x20 / 255.0, 0x40 / 255.0, 0xc0 / 255.0);
    cairo_paint(cr);
}

class X11OverlayPresenterTest : public ::testing::Test {
  protected:
    // A window of width x height logical pixels at the top left of a screen
    // that is exactly as large (or `screen` large), holding one drawing area.
    void start(int width, int height, int scale = 1, std::pair<int, int> screen = {0, 0},
               const std::vector<std::string>& server_arguments = {}) {
        env_.set("GSK_RENDERER", "cairo");
        if (scale != 1) env_.set("GDK_SCALE", std::to_string(scale));
        scale_ = scale;
        display_.emplace(std::max(screen.first, width * scale),
                         std::max(screen.second, height * scale), server_arguments);
        ASSERT_TRUE(gtk_init_check());
        frame_ = patterned(width * scale, height * scale);
        frame_surface_ = frozen_frame_surface(frame_);

        window_ = GTK_WINDOW(gtk_window_new());
        gtk_window_set_decorated(window_, FALSE);
        gtk_window_set_default_size(window_, width, height);
        area_ = gtk_drawing_area_new();
        gtk_window_set_child(window_, area_);
        gtk_window_present(window_);
        ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(area_); }));
    }

    void TearDown() override {
        presenter_.reset();
        if (window_) gtk_window_destroy(window_);
    }

    std::unique_ptr<X11OverlayPresenter> presenter(
        std::size_t band_bytes = X11WindowPainter::kBandBytes) {
        return X11OverlayPresenter::take_over(
            window_, area_,
            [this](int, int) {
                return std::optional<OverlayScene>(OverlayScene{
                    frame_surface_.get(), FramePlacement{static_cast<double>(scale_), 0, 0, true},
                    selection_});
            },
            band_bytes);
    }

    void take_over(std::size_t band_bytes = X11WindowPainter::kBandBytes) {
        presenter_ = presenter(band_bytes);
        // Xvfb on a local socket with a 24-bit visual is what it is made for.
        ASSERT_TRUE(presenter_);
    }

    // Waits until the screen at (x, y) shows `want`.
    ::testing::AssertionResult shows(int x, int y, std::uint32_t want, int tolerance = 2) {
        if (pump_until([&] { return near(display_->pixel(x, y), want, tolerance); }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "(" << x << ", " << y << ") shows " << hex(display_->pixel(x, y))
               << " instead of " << hex(want);
    }

    testing::TempHome home_;
    testing::ScopedEnv env_;
    std::optional<TestDisplay> display_;
    int scale_ = 1;
    RgbaImage frame_;
    CairoSurfacePtr frame_surface_;
    LogicalRect selection_;
    GtkWindow* window_ = nullptr;
    GtkWidget* area_ = nullptr;
    std::unique_ptr<X11OverlayPresenter> presenter_;
};

TEST_F(X11OverlayPresenterTest, PaintsTheDimmedFrameAgainWhereAnotherWindowUncoveredIt) {
    start(320, 240);
    take_over();
    for (auto [x, y] : {std::pair{0, 0}, {10, 10}, {319, 239}, {200, 30}})
        EXPECT_TRUE(shows(x, y, dimmed(rgb_at(frame_, x, y))));

    // No backing store: once the window above goes, what it covered is the
    // overlay's to paint again.
    auto above = display_->map_window({50, 40, 100, 80, 0x00ff00, "", true});
    ASSERT_TRUE(above);
    EXPECT_TRUE(shows(60, 50, 0x00ff00, 0));
    display_->destroy_window(*above);
    for (auto [x, y] : {std::pair{50, 40}, {60, 50}, {149, 119}})
        EXPECT_TRUE(shows(x, y, dimmed(rgb_at(frame_, x, y))));
}

TEST_F(X11OverlayPresenterTest, MovingTheSelectionRepaintsItsOldAndNewPlace) {
    start(320, 240);
    selection_ = {20, 20, 60, 40};
    take_over();
    EXPECT_TRUE(shows(30, 30, rgb_at(frame_, 30, 30), 0));

    selection_ = {200, 150, 60, 40};
    presenter_->queue_frame();
    EXPECT_TRUE(shows(210, 160, rgb_at(frame_, 210, 160), 0)) << "the new place";
    EXPECT_TRUE(shows(30, 30, dimmed(rgb_at(frame_, 30, 30)))) << "the old place";
}

TEST_F(X11OverlayPresenterTest, AScaledDisplayIsDrawnInDevicePixels) {
    start(320, 240, 2);
    selection_ = {40, 30, 100, 60};
    take_over();
    // The frame one to one in device pixels, the selection at twice its
    // logical place: its one-pixel border covers device columns 78 and 79.
    EXPECT_TRUE(shows(80, 100, rgb_at(frame_, 80, 100), 0)) << "first pixel inside";
    EXPECT_TRUE(shows(279, 179, rgb_at(frame_, 279, 179), 0)) << "last pixel inside";
    EXPECT_TRUE(shows(10, 10, dimmed(rgb_at(frame_, 10, 10)))) << "outside";
    const std::uint32_t border = 0x3d94fa;
    EXPECT_TRUE(shows(79, 100, border, 1));
    EXPECT_TRUE(shows(78, 100, border, 1));
    EXPECT_TRUE(shows(77, 100, dimmed(rgb_at(frame_, 77, 100)))) << "just outside the border";
}

TEST_F(X11OverlayPresenterTest, TheWindowGoesBackToGtkWhenThePresenterEnds) {
    start(320, 240);
    take_over();
    EXPECT_TRUE(shows(100, 100, dimmed(rgb_at(frame_, 100, 100))));

    // As the editor does with the window it is handed.
    presenter_.reset();
    GtkWidget* solid = gtk_drawing_area_new();
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(solid), paint_solid, nullptr, nullptr);
    gtk_window_set_child(window_, solid);
    area_ = solid;
    EXPECT_TRUE(shows(100, 100, 0x2040c0, 1)) << "GTK did not draw the window again";
}

// GTK's own drawing of the area: one colour the presenter never paints.
void give_gtk_drawing(GtkWidget* area) {
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(area), paint_solid, nullptr, nullptr);
}

TEST_F(X11OverlayPresenterTest, AWindowThatOutgrowsThePaintersSegmentGoesBackToGtkWhole) {
    start(320, 240, 1, {640, 480});
    give_gtk_drawing(area_);
    // Halves of one row each: any wider row no longer fits.
    take_over(320 * 4);
    EXPECT_TRUE(shows(100, 100, dimmed(rgb_at(frame_, 100, 100))));
    EXPECT_TRUE(presenter_->painting());

    // As a window manager resizes a window: from outside.
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_));
    const auto xid = static_cast<xcb_window_t>(gdk_x11_surface_get_xid(surface));
    const std::uint32_t size[] = {640, 480};
    xcb_configure_window(display_->connection(), xid,
                         XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    display_->sync();

    // The whole window, what the painter had drawn and what it never did,
    // is GTK's drawing.
    for (auto [x, y] : {std::pair{0, 0}, {100, 100}, {319, 239}, {320, 0}, {639, 479}, {400, 300}})
        EXPECT_TRUE(shows(x, y, 0x2040c0, 1));
    EXPECT_FALSE(presenter_->painting());
}

TEST_F(X11OverlayPresenterTest, AServerWithoutSharedMemoryLeavesTheWindowToGtk) {
    start(320, 240, 1, {0, 0}, {"-extension", "MIT-SHM"});
    give_gtk_drawing(area_);
    EXPECT_FALSE(presenter());
    EXPECT_TRUE(shows(100, 100, 0x2040c0, 1));
}

TEST_F(X11OverlayPresenterTest, OutlivingItsWindowIsHarmless) {
    start(320, 240);
    take_over();
    EXPECT_TRUE(shows(100, 100, dimmed(rgb_at(frame_, 100, 100))));
    gtk_window_destroy(std::exchange(window_, nullptr));
    presenter_->queue_frame();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    presenter_.reset();
    display_->sync();
}

}  // namespace
}  // namespace vindara
