// The region capture end to end on a private X server: the real screen grab,
// the real overlay in its nested main loop, driven by XTest input sent from a
// timer on that same loop, and read back from the server with GetImage.
#include "capture/region_capture.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <X11/keysym.h>

#include <bit>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "capture/capture_by_mode.h"
#include "capture/selection_draw.h"
#include "capture/selection_overlay.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/test_display.h"
#include "support/test_images.h"
#include "utilities/glib_ptr.h"

// Style providers added to a display stay there until removed, and GTK gives
// no way to list them: this test program counts the additions on their way
// to GTK.
int g_display_providers_added = 0;

extern "C" void gtk_style_context_add_provider_for_display(GdkDisplay* display,
                                                           GtkStyleProvider* provider,
                                                           guint priority) {
    using Add = void (*)(GdkDisplay*, GtkStyleProvider*, guint);
    static const auto next =
        std::bit_cast<Add>(dlsym(RTLD_NEXT, "gtk_style_context_add_provider_for_display"));
    ++g_display_providers_added;
    next(display, provider, priority);
}

namespace vindara {
namespace {

using testing::TestDisplay;
using Clock = std::chrono::steady_clock;

// Frames drawn by any top-level window since the process started.
int g_paints = 0;

void count_paint(GdkFrameClock*, gpointer) {
    ++g_paints;
}

gboolean on_mapped(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
    auto* widget = GTK_WIDGET(g_value_get_object(&params[0]));
    if (GTK_IS_WINDOW(widget)) {
        if (GdkFrameClock* clock = gtk_widget_get_frame_clock(widget))
            g_signal_connect(clock, "after-paint", G_CALLBACK(count_paint), nullptr);
    }
    return TRUE;
}

void watch_paints() {
    static bool hooked = false;
    if (hooked) return;
    hooked = true;
    g_type_class_unref(g_type_class_ref(GTK_TYPE_WINDOW));
    g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, on_mapped, nullptr,
                               nullptr);
}

struct Rgb {
    int r = 0, g = 0, b = 0;
};

Rgb read_back(TestDisplay& display, int x, int y) {
    const std::optional<std::uint32_t> seen = display.pixel(x, y);
    if (!seen) return {-1, -1, -1};
    return {static_cast<int>(*seen >> 16), static_cast<int>(*seen >> 8 & 0xff),
            static_cast<int>(*seen & 0xff)};
}

Rgb frame_pixel(const RgbaImage& frame, int x, int y) {
    const std::uint8_t* p =
        frame.pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
    return {p[0], p[1], p[2]};
}

bool near(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

std::string text(Rgb c) {
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) +
           ")";
}

// Input steps run one after another from a timer on the default context, which
// the overlay's nested loop dispatches. A step returns false to be asked again
// on the next tick.
class Driver {
  public:
    explicit Driver(TestDisplay& display, OverlayDrawing drawing = OverlayDrawing::Painter)
        : display_(display), drawing_(drawing) {}

    Driver& wait_for_overlay() {
        steps_.push_back([] { return g_paints > 0; });
        return pause(100);
    }
    Driver& pause(int ms) {
        auto until = std::make_shared<std::optional<Clock::time_point>>();
        steps_.push_back([until, ms] {
            if (!*until) *until = Clock::now() + std::chrono::milliseconds(ms);
            return Clock::now() >= **until;
        });
        return *this;
    }
    // Waits for `done`, but never longer than `timeout_ms`.
    Driver& until(std::function<bool()> done, int timeout_ms) {
        auto deadline = std::make_shared<std::optional<Clock::time_point>>();
        steps_.push_back([deadline, done = std::move(done), timeout_ms] {
            if (!*deadline) *deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
            return done() || Clock::now() >= **deadline;
        });
        return *this;
    }
    Driver& move(int x, int y) {
        return run([this, x, y] { EXPECT_TRUE(display_.move_pointer(x, y)); }).pause(30);
    }
    Driver& press() {
        return run([this] { EXPECT_TRUE(display_.press_button(1)); }).pause(30);
    }
    // Last in a script: the overlay ends with it.
    Driver& release() {
        return run([this] { EXPECT_TRUE(display_.release_button(1)); });
    }
    Driver& key(std::uint32_t keysym) {
        return run([this, keysym] {
            auto code = display_.keycode_for(keysym);
            ASSERT_TRUE(code);
            EXPECT_TRUE(display_.press_key(*code));
            EXPECT_TRUE(display_.release_key(*code));
        });
    }
    Driver& drag(int x0, int y0, int x1, int y1) {
        move(x0, y0).press();
        move((x0 + x1) / 2, (y0 + y1) / 2);
        return move(x1, y1);
    }
    Driver& run(std::function<void()> action) {
        steps_.push_back([action = std::move(action)] {
            action();
            return true;
        });
        return *this;
    }

    // Runs the capture with the steps going; the timer is gone when it returns.
    RegionCapture capture() {
        watch_paints();
        g_paints = 0;
        std::size_t next = 0;
        SourceHandle timer = add_timeout(10, [this, &next] {
            while (next < steps_.size() && steps_[next]()) ++next;
            return true;
        });
        auto route = choose_capture_route(SessionEnvironment::current(), CaptureMode::Region, {});
        EXPECT_TRUE(route);
        if (!route) return {CaptureFailure::Unsupported, std::nullopt};
        RegionCapture result = capture_region(**route, drawing_);
        // The button may still be down when a key ended the overlay.
        (void)display_.release_button(1);
        EXPECT_EQ(next, steps_.size()) << "the overlay ended before the script did";
        return result;
    }

  private:
    TestDisplay& display_;
    OverlayDrawing drawing_;
    std::vector<std::function<bool()>> steps_;
};

// The overlay as the server sees it: the one viewable top-level that is not
// one of the harness's own override-redirect windows.
std::optional<xcb_window_t> overlay_window(TestDisplay& display) {
    xcb_connection_t* c = display.connection();
    CPtr<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, display.root()), nullptr));
    if (!tree) return std::nullopt;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    std::optional<xcb_window_t> found;
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        CPtr<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr));
        if (!attributes || attributes->override_redirect ||
            attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        if (found) return std::nullopt;
        found = children[i];
    }
    return found;
}

// Where a window manager would put a full-screen window: on one monitor. No
// manager runs here, so the harness moves the overlay itself.
void move_overlay(TestDisplay& display, int x, int y) {
    std::optional<xcb_window_t> window = overlay_window(display);
    ASSERT_TRUE(window) << "no single overlay window";
    const std::uint32_t position[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
    xcb_configure_window(display.connection(), *window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y,
                         position);
    display.sync();
}

// A 4 x 4 block of `rgb` drawn straight into the overlay window, behind
// the drawing's back: it stays until that spot is repainted.
void mark_overlay(TestDisplay& display, int x, int y, std::uint32_t rgb) {
    std::optional<xcb_window_t> window = overlay_window(display);
    ASSERT_TRUE(window) << "no single overlay window";
    xcb_connection_t* c = display.connection();
    CPtr<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, *window), nullptr));
    ASSERT_TRUE(geometry);
    // A window with an alpha channel takes it in the pixel's top byte.
    const std::uint32_t pixel = geometry->depth == 32 ? 0xff000000u | rgb : rgb;
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, *window, XCB_GC_FOREGROUND, &pixel);
    const xcb_rectangle_t block{static_cast<int16_t>(x), static_cast<int16_t>(y), 4, 4};
    xcb_poly_fill_rectangle(c, *window, gc, 1, &block);
    xcb_free_gc(c, gc);
    display.sync();
}

int open_windows() {
    int open = 0;
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto window = GObjectPtr<GtkWidget>::adopt(GTK_WIDGET(g_list_model_get_item(toplevels, i)));
        if (gtk_widget_get_visible(window.get())) ++open;
    }
    return open;
}

class RegionCaptureTest : public ::testing::Test {
  protected:
    // Coloured windows so that every block of the frame is told apart.
    void paint_desktop(int width, int height) {
        const std::uint32_t colours[] = {0xc03020, 0x20a040, 0x3050d0, 0xe0c020, 0x909090};
        int i = 0;
        for (int y = 0; y < height; y += 60) {
            for (int x = (y / 60) % 2 * 35; x < width; x += 70) {
                ASSERT_TRUE(display_->map_window({x, y, 50, 45, colours[i++ % 5], "", true}));
            }
        }
        display_->sync();
    }
    // Monitors go in before GTK starts, which reads them once.
    void start(int width, int height, const std::vector<testing::MonitorSpec>& monitors = {}) {
        // The agent draws with cairo; it sets this itself at start-up.
        env_.set("GSK_RENDERER", "cairo");
        display_.emplace(width, height, server_arguments_);
        for (const testing::MonitorSpec& monitor : monitors)
            ASSERT_TRUE(display_->add_monitor(monitor));
        paint_desktop(width, height);
        ASSERT_TRUE(gtk_init_check());
        CaptureOutcome frame = capture_full_screen({});
        ASSERT_TRUE(frame.is_image());
        frame_ = std::move(frame.image().image);
    }

    testing::TempHome home_;
    testing::ScopedEnv env_;
    std::vector<std::string> server_arguments_;
    std::optional<TestDisplay> display_;
    RgbaImage frame_;
};

// The pictures the user sees: drawn by the overlay's own X11 presenter; by
// GTK when the presenter finds no shared memory on the server; and, as on
// Wayland, by GTK alone.
struct DrawingCase {
    const char* name;
    OverlayDrawing drawing;
    std::vector<std::string> server_arguments;
};

class RegionCaptureDrawingTest : public RegionCaptureTest,
                                 public ::testing::WithParamInterface<DrawingCase> {
  protected:
    void SetUp() override { server_arguments_ = GetParam().server_arguments; }
    Driver make_driver() { return Driver(*display_, GetParam().drawing); }
};

INSTANTIATE_TEST_SUITE_P(DrawnBy, RegionCaptureDrawingTest,
                         ::testing::Values(DrawingCase{"Presenter", OverlayDrawing::Painter, {}},
                                           DrawingCase{"PresenterWithoutSharedMemory",
                                                       OverlayDrawing::Painter,
                                                       {"-extension", "MIT-SHM"}},
                                           DrawingCase{"Gtk", OverlayDrawing::Gtk, {}}),
                         [](const ::testing::TestParamInfo<DrawingCase>& info) {
                             return info.param.name;
                         });

TEST_F(RegionCaptureTest, DragSelectsThatBlockAndKeepsTheWindowForTheEditor) {
    start(640, 480);
    ::testing::internal::CaptureStderr();
    Driver driver(*display_);
    driver.wait_for_overlay().drag(100, 100, 300, 250).release();
    RegionCapture capture = driver.capture();
    std::string errors = ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(capture.outcome.is_image());
    const CapturedImage& image = capture.outcome.image();
    EXPECT_EQ(image.image.width, 200u);
    EXPECT_EQ(image.image.height, 150u);
    EXPECT_TRUE(image.image == testing::image_block(frame_, 100, 100, 200, 150));
    EXPECT_EQ(image.logical_rect, (LogicalRect{100, 100, 200, 150}));
    EXPECT_EQ(image.crop_rect, (LogicalRect{100, 100, 200, 150}));

    ASSERT_TRUE(capture.region);
    ASSERT_TRUE(capture.region->window);
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(capture.region->window.get())));
    ASSERT_TRUE(capture.region->full_frame);
    EXPECT_TRUE(*capture.region->full_frame == frame_);
    EXPECT_EQ(capture.region->crop_rect, (LogicalRect{100, 100, 200, 150}));
    EXPECT_EQ(capture.region->window_rect, (LogicalRect{0, 0, 640, 480}));
    EXPECT_DOUBLE_EQ(capture.region->scale, 1.0);

    // The line is written 80 ms after the window is shown; a loaded machine
    // may not have laid the window out by then.
    auto has_line = [&](const char* window) {
        return errors.find(std::string("Vindara: capture overlay frame=640x480 scale=1 window=") +
                           window +
                           " monitor=Some(Rectangle { x: 0, y: 0, width: 640, height: 480 })\n") !=
               std::string::npos;
    };
    EXPECT_TRUE(has_line("640x480") || has_line("0x0")) << errors;

    // A part that no one takes the window from closes it: a full-screen
    // overlay left up would cover the desktop.
    auto kept = GObjectPtr<GtkWindow>::retain(capture.region->window.get());
    capture.region.reset();
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto listed = GObjectPtr<GObject>::adopt(G_OBJECT(g_list_model_get_item(toplevels, i)));
        EXPECT_NE(listed.get(), G_OBJECT(kept.get()));
    }
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(kept.get())));
}

TEST_P(RegionCaptureDrawingTest, MidDragTheFrameIsDimmedOutsideAndDecorated) {
    start(640, 480);
    struct Probe {
        const char* label;
        int x, y;
        std::function<Rgb(Rgb)> expected;
        int tolerance;
    };
    auto dimmed = [](Rgb c) {
        auto d = [](int v) { return static_cast<int>(v * (1 - kDimAlpha) + 0.5); };
        return Rgb{d(c.r), d(c.g), d(c.b)};
    };
    auto same = [](Rgb c) { return c; };
    auto border = [](Rgb) { return Rgb{61, 148, 250}; };
    auto white = [](Rgb) { return Rgb{255, 255, 255}; };
    const std::vector<Probe> probes = {
        {"outside above", 200, 40, dimmed, 2},
        {"outside left", 40, 175, dimmed, 2},
        {"outside right", 500, 175, dimmed, 2},
        {"outside below", 500, 400, dimmed, 2},
        {"inside", 150, 130, same, 0},
        {"inside far corner", 299, 249, same, 0},
        {"left border", 99, 130, border, 1},
        {"top border", 150, 99, border, 1},
        {"right border", 300, 130, border, 1},
        {"top-left handle", 95, 95, white, 0},
        {"top-middle handle", 200, 93, white, 0},
        {"bottom-right handle", 305, 255, white, 0},
    };
    std::vector<std::string> failures;
    Driver driver = make_driver();
    driver.wait_for_overlay()
        .drag(100, 100, 300, 250)
        .pause(150)
        .run([&] {
            for (const Probe& p : probes) {
                Rgb seen = read_back(*display_, p.x, p.y);
                Rgb want = p.expected(frame_pixel(frame_, p.x, p.y));
                if (!near(seen, want, p.tolerance))
                    failures.push_back(std::string(p.label) + ": " + text(seen) + " instead of " +
                                       text(want));
            }
            // The size label: a dark box just below the selection's left
            // corner with white text in it.
            Rgb box = read_back(*display_, 102, 256);
            if (!(box.r < 60 && box.g < 60 && box.b < 60))
                failures.push_back("label box: " + text(box));
            int white_pixels = 0;
            for (int x = 104; x < 190; ++x)
                for (int y = 258; y < 274; y += 2)
                    if (near(read_back(*display_, x, y), {255, 255, 255}, 40)) ++white_pixels;
            if (white_pixels < 10) failures.push_back("no label text");
        })
        .key(XK_Escape);
    RegionCapture capture = driver.capture();
    for (const std::string& failure : failures) ADD_FAILURE() << failure;
    EXPECT_EQ(capture.outcome.failure(), CaptureFailure::SelectionCancelled);
}

TEST_F(RegionCaptureTest, EscapeClickAndOnePixelDragCancelAndCloseTheWindow) {
    start(640, 480);
    struct Case {
        const char* label;
        std::function<void(Driver&)> script;
    };
    const Case cases[] = {
        {"escape", [](Driver& d) { d.key(XK_Escape); }},
        {"click without movement", [](Driver& d) { d.move(200, 200).press().release(); }},
        {"one pixel wide drag", [](Driver& d) { d.drag(100, 100, 101, 300).release(); }},
    };
    std::optional<int> providers_after_first;
    for (const Case& c : cases) {
        Driver driver(*display_);
        driver.wait_for_overlay();
        c.script(driver);
        RegionCapture capture = driver.capture();
        EXPECT_EQ(capture.outcome.failure(), CaptureFailure::SelectionCancelled) << c.label;
        EXPECT_FALSE(capture.region) << c.label;
        EXPECT_EQ(open_windows(), 0) << c.label;
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        // The overlay's style goes onto the display with the first overlay only.
        if (!providers_after_first) providers_after_first = g_display_providers_added;
        EXPECT_EQ(g_display_providers_added, *providers_after_first) << c.label;
    }
    EXPECT_GT(*providers_after_first, 0);
}

TEST_F(RegionCaptureTest, TheServerTimesTheInputThatEndsTheSelection) {
    start(640, 480);
    struct Case {
        const char* label;
        std::function<void(Driver&)> before_the_end;
        std::function<void(Driver&)> end;
        bool selected;
    };
    const Case cases[] = {
        {"escape", [](Driver&) {}, [](Driver& d) { d.key(XK_Escape); }, false},
        {"click without movement", [](Driver& d) { d.move(200, 200).press(); },
         [](Driver& d) { d.release(); }, false},
        {"drag", [](Driver& d) { d.drag(100, 100, 300, 250); }, [](Driver& d) { d.release(); },
         true},
        {"return", [](Driver& d) { d.drag(50, 60, 90, 100); }, [](Driver& d) { d.key(XK_Return); },
         true},
    };
    for (const Case& c : cases) {
        std::optional<xcb_timestamp_t> before;
        Driver driver(*display_);
        driver.wait_for_overlay();
        c.before_the_end(driver);
        driver.run([&] { before = display_->server_time(); });
        c.end(driver);
        RegionCapture capture = driver.capture();
        std::optional<xcb_timestamp_t> after = display_->server_time();
        EXPECT_EQ(capture.region.has_value(), c.selected) << c.label;
        if (capture.region) gtk_window_destroy(capture.region->window.get());
        ASSERT_TRUE(before && after) << c.label;
        ASSERT_TRUE(capture.ending_input_time) << c.label;
        EXPECT_GE(*capture.ending_input_time, *before) << c.label;
        EXPECT_LE(*capture.ending_input_time, *after) << c.label;
    }
}

TEST_F(RegionCaptureTest, ReturnFinishesATwoByTwoSelection) {
    start(640, 480);
    Driver driver(*display_);
    driver.wait_for_overlay().move(50, 60).press().move(51, 61).move(52, 62).key(XK_Return);
    RegionCapture capture = driver.capture();
    ASSERT_TRUE(capture.outcome.is_image());
    EXPECT_EQ(capture.outcome.image().logical_rect, (LogicalRect{50, 60, 2, 2}));
    EXPECT_TRUE(capture.outcome.image().image == testing::image_block(frame_, 50, 60, 2, 2));
    ASSERT_TRUE(capture.region);
    gtk_window_destroy(capture.region->window.get());
}

TEST_F(RegionCaptureTest, UnionOfMonitorsThatMissesTheFrameFallsBack) {
    // One monitor covering the left half of a screen twice as wide: the union
    // is not the captured area, so the frame is not painted and the selection
    // maps with factor 1 from the window's monitor.
    start(1280, 480, {{"left", 0, 0, 640, 480, true}});
    Rgb inside{-1, -1, -1};
    Driver driver(*display_);
    driver.wait_for_overlay()
        .drag(100, 100, 300, 250)
        .pause(150)
        .run([&] { inside = read_back(*display_, 150, 130); })
        .release();
    RegionCapture capture = driver.capture();
    ASSERT_TRUE(capture.outcome.is_image());
    EXPECT_EQ(capture.outcome.image().logical_rect, (LogicalRect{100, 100, 200, 150}));
    EXPECT_TRUE(capture.outcome.image().image == testing::image_block(frame_, 100, 100, 200, 150));
    ASSERT_TRUE(capture.region);
    EXPECT_DOUBLE_EQ(capture.region->scale, 1.0);
    EXPECT_FALSE(near(inside, frame_pixel(frame_, 150, 130), 2))
        << "the frame was painted: " << text(inside);
    gtk_window_destroy(capture.region->window.get());
}

TEST_P(RegionCaptureDrawingTest, DragRepaintsOnlyAroundTheSelection) {
    // Marks put on the overlay window behind the drawing's back show what a redraw
    // touched: one far from the selection must survive the drag, one in the
    // selection's new area must be painted over.
    start(640, 480);
    const std::uint32_t magenta = 0xff00ff;
    const Rgb mark{255, 0, 255};
    Rgb far{-1, -1, -1}, near_selection{-1, -1, -1};
    Driver driver = make_driver();
    driver.wait_for_overlay()
        .move(100, 100)
        .press()
        .move(200, 180)
        .pause(200)
        .run([&] {
            mark_overlay(*display_, 560, 400, magenta);
            mark_overlay(*display_, 240, 200, magenta);
        })
        .move(300, 250)
        // The frame for that motion repaints the near mark; a slow machine
        // may take a while to draw it.
        .until([&] { return !near(read_back(*display_, 241, 201), mark, 0); }, 5000)
        .pause(50)
        .run([&] {
            far = read_back(*display_, 561, 401);
            near_selection = read_back(*display_, 241, 201);
        })
        .key(XK_Escape);
    RegionCapture capture = driver.capture();
    EXPECT_EQ(capture.outcome.failure(), CaptureFailure::SelectionCancelled);
    EXPECT_TRUE(near(far, mark, 0)) << "repainted far from the selection: " << text(far);
    EXPECT_TRUE(near(near_selection, frame_pixel(frame_, 241, 201), 0))
        << "not repainted in the selection: " << text(near_selection);
}

TEST_F(RegionCaptureTest, TimersEndWithTheOverlay) {
    start(640, 480);
    const std::string line = "Vindara: capture overlay frame=640x480 scale=1 window=";

    // Nobody decides: once its time is up the overlay cancels and closes.
    ::testing::internal::CaptureStderr();
    std::optional<SelectionResult> timed_out =
        run_selection_overlay(whole_screen_image(frame_, 1.0), {100, 300});
    std::string errors = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(timed_out);
    EXPECT_FALSE(timed_out->selected);
    EXPECT_FALSE(timed_out->ending_input_time);  // no input ended it
    EXPECT_EQ(open_windows(), 0);
    EXPECT_NE(errors.find(line), std::string::npos) << errors;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }

    // Ended by Escape long before either timer is due: once the window and
    // the overlay's state are gone, neither timer may still run (under the
    // address sanitizer a late one would read freed state).
    const OverlayTimings late{1000, 1000};
    const auto started = Clock::now();
    SourceHandle escape = add_timeout(20, [&] {
        if (auto code = display_->keycode_for(XK_Escape)) {
            (void)display_->press_key(*code);
            (void)display_->release_key(*code);
        }
        return true;
    });
    std::optional<SelectionResult> escaped =
        run_selection_overlay(whole_screen_image(frame_, 1.0), late);
    escape.reset();
    ASSERT_TRUE(escaped);
    EXPECT_FALSE(escaped->selected);
    EXPECT_EQ(open_windows(), 0);

    ::testing::internal::CaptureStderr();
    while (Clock::now() < started + std::chrono::milliseconds(late.timeout_ms + 300)) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(5000);
    }
    errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors.find(line), std::string::npos) << "a timer outlived the overlay: " << errors;
}

TEST_F(RegionCaptureTest, SelectionOnTheRightOfTwoMonitorsMapsIntoTheRightHalf) {
    // Two monitors side by side. The server has one output, and GTK only
    // knows monitors that own an output, so it sees the right one alone: its
    // union does not cover the frame, the mapping falls back to factor 1 and
    // no frame is painted, and the overlay's monitor origin carries the
    // selection into the right half.
    start(1280, 480, {{"right", 640, 0, 640, 480, true}, {"left", 0, 0, 640, 480, false}});
    Rgb inside{-1, -1, -1};
    Driver driver(*display_);
    driver.wait_for_overlay()
        .run([&] { move_overlay(*display_, 640, 0); })
        .pause(100)
        .drag(740, 100, 940, 250)
        .pause(150)
        .run([&] { inside = read_back(*display_, 780, 130); })
        .release();
    RegionCapture capture = driver.capture();

    ASSERT_TRUE(capture.outcome.is_image());
    const CapturedImage& image = capture.outcome.image();
    EXPECT_EQ(image.crop_rect, (LogicalRect{740, 100, 200, 150}));
    EXPECT_TRUE(image.image == testing::image_block(frame_, 740, 100, 200, 150));
    EXPECT_EQ(image.logical_rect, (LogicalRect{100, 100, 200, 150})) << "window coordinates";
    ASSERT_TRUE(capture.region);
    EXPECT_EQ(capture.region->window_rect, (LogicalRect{0, 0, 640, 480}));
    EXPECT_DOUBLE_EQ(capture.region->scale, 1.0);
    EXPECT_FALSE(near(inside, frame_pixel(frame_, 780, 130), 2))
        << "the frame was painted: " << text(inside);
    gtk_window_destroy(capture.region->window.get());
}

}  // namespace
}  // namespace vindara
