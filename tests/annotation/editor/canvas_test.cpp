// What the canvas widget draws, taken from its own snapshot and rendered
// onto a background of a known colour: whatever the picture (opaque or
// not, one to one or scaled, at a fraction of a pixel), nothing of what lies
// beneath the canvas may show through it.
#include "annotation/editor/canvas.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/main_loop.h"
#include "support/temp_home.h"
#include "support/test_bus.h"
#include "support/test_display.h"
#include "utilities/cairo_image.h"

namespace vindara {
namespace {

// Expected ARGB32 word where the canvas shows its stage and not the picture; it is checked only at
// column 0, mid-height, in the opaque cases whose canvas is wider than the picture.
constexpr std::uint32_t kStagePixel = 0xff141417u;

// A picture whose every pixel differs from its neighbours; `translucent`
// gives part of it alpha below 255 (one band fully transparent).
RgbaImage picture(std::uint32_t width, std::uint32_t height, bool translucent) {
    // Colour bytes come from x and y and wrap modulo 256 through the casts. Red, for example, is 0
    // at (0, 0) and 7 at (1, 0), so a picture shifted by a pixel cannot match.
    RgbaImage image(width, height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = image.pixel(x, y);
            p[0] = static_cast<std::uint8_t>(x * 7 + y);
            p[1] = static_cast<std::uint8_t>(y * 5 + 40);
            p[2] = static_cast<std::uint8_t>(x * 3 + y * 11);
            p[3] = 255;
            // With width 200, columns 0 to 24 get alpha 0, columns 25 to 99 get alpha 128, and the
            // rest stay at 255.
            if (translucent && x < width / 2) p[3] = x < width / 8 ? 0 : 128;
        }
    return image;
}

class CanvasWidget : public ::testing::Test {
  protected:
    void SetUp() override {
        // The assertion stops the test when GTK cannot open the private display.
        ASSERT_TRUE(gtk_init_check());
        settings_ = open_settings_suite("canvas-widget", home_.config_home() / "canvas.json");
    }

    // The canvas on `image`, alone in an undecorated window of the given
    // size, shown and laid out.
    GtkWidget* show_canvas(RgbaImage image, int width, int height) {
        Canvas canvas = build_canvas(AnnotationSession(std::move(image)), settings_);
        // The window is held in window_ so the returned widget outlives this function; each test
        // case resets it before showing the next canvas.
        window_ = OwnedWindow::adopt(GTK_WINDOW(gtk_window_new()));
        gtk_window_set_decorated(window_.get(), FALSE);
        gtk_window_set_default_size(window_.get(), width, height);
        gtk_window_set_child(window_.get(), canvas.widget);
        gtk_window_present(window_.get());
        // Waits up to 90 s for the canvas to be mapped and allocated exactly width by height.
        // EXPECT lets a timeout be reported while the rendering checks still run.
        EXPECT_TRUE(testing::run_main_loop_until(
            [&] {
                return gtk_widget_get_mapped(canvas.widget) &&
                       gtk_widget_get_width(canvas.widget) == width &&
                       gtk_widget_get_height(canvas.widget) == height;
            },
            std::chrono::seconds(90)));
        return canvas.widget;
    }

    // The canvas's drawing over a background of `background` (ARGB32).
    static std::vector<std::uint32_t> render_over(GtkWidget* canvas, std::uint32_t background) {
        const int width = gtk_widget_get_width(canvas);
        const int height = gtk_widget_get_height(canvas);
        // The paintable gives the widget's current drawing, so the pixels come from the canvas's
        // own snapshot and not from the window.
        auto paintable = GObjectPtr<GdkPaintable>::adopt(gtk_widget_paintable_new(canvas));
        GtkSnapshot* snapshot = gtk_snapshot_new();
        gdk_paintable_snapshot(paintable.get(), snapshot, width, height);
        // The node can be empty when nothing was drawn, which is why the draw below is guarded.
        RenderNodePtr node(gtk_snapshot_free_to_node(snapshot));

        CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
        {
            CairoContextPtr cr(cairo_create(surface.get()));
            // Unpacks 0xRRGGBB into cairo's 0..1 range (0xff00ff gives 1, 0, 1). Alpha is forced
            // to 1, so the surface starts fully opaque.
            cairo_set_source_rgba(cr.get(), (background >> 16 & 0xFF) / 255.0,
                                  (background >> 8 & 0xFF) / 255.0, (background & 0xFF) / 255.0, 1);
            // The background is painted before the node, so any uncovered or translucent spot
            // blends with it and changes the result.
            cairo_paint(cr.get());
            if (node) gsk_render_node_draw(node.get(), cr.get());
        }
        // The block above has already ended the context; the flush makes cairo's pending drawing
        // visible in the raw data before it is read.
        cairo_surface_flush(surface.get());
        const std::uint8_t* data = cairo_image_surface_get_data(surface.get());
        const int stride = cairo_image_surface_get_stride(surface.get());
        // The stride can exceed width * 4, so rows are copied one at a time and the padding is
        // dropped. Cairo's ARGB32 words are native-endian and premultiplied, which matches the
        // 0xAARRGGBB constants compared against.
        for (int y = 0; y < height; ++y)
            std::memcpy(&pixels[static_cast<std::size_t>(y) * width],
                        data + static_cast<std::size_t>(y) * stride,
                        static_cast<std::size_t>(width) * 4);
        return pixels;
    }

    testing::TempHome home_;
    testing::TestBus bus_;
    testing::TestDisplay display_{640, 480};
    AppSettings settings_;
    // Members are destroyed in reverse order, so the window goes before the settings, the display,
    // the bus and the temporary home.
    OwnedWindow window_;
};

TEST_F(CanvasWidget, CoversItsWholeAreaWhateverThePicture) {
    struct Case {
        const char* name;
        std::uint32_t image_width, image_height;
        bool translucent;
        int width, height;
    };
    // The 241- and 131-pixel sizes leave odd margins, such as 41 / 2 = 20.5 px per side, which
    // puts the picture at a fraction of a pixel.
    const Case cases[] = {
        {"opaque, one to one", 200, 100, false, 200, 100},
        {"opaque, one to one between margins at half a pixel", 200, 100, false, 241, 100},
        {"opaque, scaled down", 400, 200, false, 200, 100},
        {"opaque, scaled up between margins", 200, 100, false, 300, 131},
        {"translucent, one to one", 200, 100, true, 200, 100},
        {"translucent, one to one between margins", 200, 100, true, 200, 141},
        {"translucent, scaled down", 400, 200, true, 200, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RgbaImage image = picture(c.image_width, c.image_height, c.translucent);
        GtkWidget* canvas = show_canvas(image, c.width, c.height);
        // Rendering twice over two different backgrounds and requiring identical words proves
        // coverage: any pixel that let the background through would differ between the two.
        const std::vector<std::uint32_t> over_magenta = render_over(canvas, 0xff00ff);
        const std::vector<std::uint32_t> over_green = render_over(canvas, 0x00ff00);
        ASSERT_EQ(over_magenta.size(), static_cast<std::size_t>(c.width) * c.height);
        for (std::size_t i = 0; i < over_magenta.size(); ++i)
            ASSERT_EQ(over_magenta[i], over_green[i])
                << "what lies beneath shows at " << i % c.width << "," << i / c.width;

        // One to one, the picture's own pixels; around it, the stage.
        const int offset_x = (c.width - static_cast<int>(c.image_width)) / 2;
        // The exact-pixel check needs equal integer margins. For 241 wide, offset_x is 20 but 241
        // - 40 = 201 is not 200; for 300 by 131, 131 - 30 = 101 is not 100. Of the listed cases
        // only "opaque, one to one" passes.
        const int offset_y = (c.height - static_cast<int>(c.image_height)) / 2;
        if (!c.translucent && offset_x >= 0 && offset_y >= 0 &&
            c.width - offset_x * 2 == static_cast<int>(c.image_width) &&
            c.height - offset_y * 2 == static_cast<int>(c.image_height)) {
            // Samples every seventh row and every third column rather than every pixel.
            for (std::uint32_t y = 0; y < c.image_height; y += 7)
                for (std::uint32_t x = 0; x < c.image_width; x += 3) {
                    const std::uint8_t* p = image.pixel(x, y);
                    // Rebuilds the expected ARGB32 word from the RGBA bytes; the picture is opaque
                    // here, so premultiplying leaves them as they are.
                    const std::uint32_t want =
                        0xff000000u | std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
                    ASSERT_EQ(over_magenta[(offset_y + y) * c.width + offset_x + x], want)
                        << x << "," << y;
                }
        }
        // This applies to the 241- and 300-wide opaque cases. It reads index (height / 2) * width,
        // which is column 0 of the middle row.
        if (c.width > static_cast<int>(c.image_width) && !c.translucent) {
            EXPECT_EQ(over_magenta[static_cast<std::size_t>(c.height / 2) * c.width], kStagePixel);
        }
        // Destroying the window ends this case's canvas before the next case builds another.
        window_.reset();
    }
}

}  // namespace
}  // namespace vindara
