// Captures against a private Xvfb: the whole screen, the pointer, displays,
// windows, and a server that is missing or cannot give a usable image.
#include "capture/x11_capture.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/capture_by_mode.h"
#include "capture/region_capture.h"
#include "capture/session_environment.h"
#include "settings/app_settings.h"
#include "support/open_descriptors.h"
#include "support/process.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/test_display.h"
#include "utilities/glib_ptr.h"

namespace vindara {
namespace {

using testing::MonitorSpec;
using testing::TestDisplay;
using testing::WindowSpec;
using Pixel = std::array<std::uint8_t, 4>;

// Copies the four channel bytes of pixel (x, y) into an array, so that whole pixels can be
// compared with EXPECT_EQ and printed when they differ.
Pixel at(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = image.pixel(x, y);
    return {p[0], p[1], p[2], p[3]};
}

// Fills only the position, size and 0xRRGGBB colour of a WindowSpec; every other field keeps its
// default. A window made with 0xff0000 reads back as kRed.
WindowSpec window(int x, int y, int width, int height, std::uint32_t rgb) {
    WindowSpec spec;
    spec.x = x;
    spec.y = y;
    spec.width = width;
    spec.height = height;
    spec.rgb = rgb;
    return spec;
}

// Fills a MonitorSpec for a RandR monitor. Name, rectangle and the primary flag are the only
// fields set.
MonitorSpec monitor(const char* name, int x, int y, int width, int height, bool primary) {
    MonitorSpec spec;
    spec.name = name;
    spec.x = x;
    spec.y = y;
    spec.width = width;
    spec.height = height;
    spec.primary = primary;
    return spec;
}

// Channel order is red, green, blue, alpha, the order that at() returns, and every channel is
// fully opaque.
constexpr Pixel kRed{255, 0, 0, 255};
constexpr Pixel kBlue{0, 0, 255, 255};
constexpr Pixel kGreen{0, 255, 0, 255};

// Settings live under a private home; the store is opened on first use, so
// the home must exist before anything reads a setting.
class X11Capture : public ::testing::Test {
  protected:
    // Writes a string into the shared store. Tests use it to show that an explicit option wins
    // over a stored setting.
    void set(const char* key, const char* value) {
        settings_set_string(shared_settings(), key, value);
    }

    // The check is non-fatal and names the failure in its message. The captured image is then
    // returned, so that callers can check its fields directly.
    const CapturedImage& image_of(const CaptureOutcome& outcome) {
        EXPECT_TRUE(outcome.is_image()) << capture_failure_name(*outcome.failure());
        return outcome.image();
    }

    // Declared before display_, so the private home is built first and torn down last.
    testing::TempHome home_;
    // Every test of this fixture and its subclass captures a 1280x800 screen unless it adds RandR
    // monitors.
    TestDisplay display_{1280, 800};
};

// The window covers columns 200..499 and rows 100..299. So (200,100) and (499,299) are its
// corners, and (500,300) is the first pixel past it.
TEST_F(X11Capture, ScreenShowsMappedWindowsOpaqueAtFullSize) {
    ASSERT_TRUE(display_.map_window(window(200, 100, 300, 200, 0xff0000)));
    display_.sync();
    const CaptureOutcome outcome = capture_by_mode(CaptureMode::Screen, {});
    ASSERT_TRUE(outcome.is_image());
    const CapturedImage& frame = outcome.image();
    ASSERT_EQ(frame.image.width, 1280u);
    ASSERT_EQ(frame.image.height, 800u);
    EXPECT_EQ(at(frame.image, 250, 150), kRed);
    EXPECT_EQ(at(frame.image, 200, 100), kRed);
    EXPECT_EQ(at(frame.image, 499, 299), kRed);
    EXPECT_NE(at(frame.image, 500, 300), kRed);
    bool opaque = true;
    // Starting at index 3 and stepping by 4 visits the alpha byte of every pixel.
    for (std::size_t i = 3; i < frame.image.pixels.size(); i += 4)
        opaque &= frame.image.pixels[i] == 255;
    EXPECT_TRUE(opaque);
    EXPECT_EQ(frame.logical_rect, (LogicalRect{0, 0, 1280, 800}));
    EXPECT_FALSE(frame.crop_rect);
    // No monitors were added, so the frame reports one monitor covering the whole screen at scale
    // 1.0.
    EXPECT_EQ(frame.monitors, (std::vector<CaptureMonitor>{{{0, 0, 1280, 800}, 1.0}}));
}

// Shared memory and the plain request must deliver the same image; the
// capture takes whichever the server offers. The sizes put the strip edges
// in different places: several whole strips with a short last one, one row,
// one column, odd sizes.
TEST_F(X11Capture, SharedMemoryAndGetImageGiveTheSameFrame) {
    // Three windows give the frame distinct content. The last one fills the bottom ten rows,
    // 790..799.
    ASSERT_TRUE(display_.map_window(window(10, 20, 333, 222, 0x123456)));
    ASSERT_TRUE(display_.map_window(window(700, 500, 50, 77, 0xfedcba)));
    ASSERT_TRUE(display_.map_window(window(0, 790, 1280, 10, 0x00ff7f)));
    display_.sync();
    xcb_connection_t* c = display_.connection();
    // Sizes include full, one short in each direction, a single row, a single column, a single
    // pixel and an odd 513x257.
    const struct {
        std::uint16_t width, height;
    } sizes[] = {{1280, 800}, {1279, 799}, {1280, 1}, {1, 800}, {1, 1}, {513, 257}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        // Both paths fetch the same width and height from the root window over the same
        // connection.
        auto shared = fetch_root_rgba_shm(c, display_.root(), size.width, size.height);
        auto copied = fetch_root_image_get_image(c, display_.root(), size.width, size.height);
        ASSERT_TRUE(shared) << "Xvfb offers MIT-SHM with descriptor passing";
        ASSERT_TRUE(copied);
        // The plain request returns raw bytes, which convert_root_image turns into the reference
        // RGBA image; the shared-memory path hands back its result already converted.
        const RgbaImage expected =
            std::get<RgbaImage>(convert_root_image(copied->bytes, size.width, size.height));
        ASSERT_TRUE(std::holds_alternative<RgbaImage>(*shared));
        EXPECT_EQ(std::get<RgbaImage>(*shared), expected);
    }

    // The full capture must match a plain-request fetch of the whole screen, whichever path it
    // took inside.
    const CaptureOutcome outcome = capture_full_screen({});
    auto copied = fetch_root_image_get_image(c, display_.root(), 1280, 800);
    ASSERT_TRUE(copied);
    EXPECT_EQ(image_of(outcome).image,
              std::get<RgbaImage>(convert_root_image(copied->bytes, 1280, 800)));
}

TEST_F(X11Capture, PointerIsDrawnOnlyWhenAsked) {
    // A screen-filling green window makes any cursor pixel differ from the background.
    ASSERT_TRUE(display_.map_window(window(0, 0, 1280, 800, 0x00ff00)));
    ASSERT_TRUE(display_.move_pointer(640, 400));
    display_.sync();
    // The option alone decides; the settings store is not asked.
    CaptureOptions options;
    set("includeCursor", "true");
    // The stored setting says true, but the option says false; the capture must follow the option.
    options.include_cursor = false;
    const CaptureOutcome without = capture_full_screen(options);
    set("includeCursor", "false");
    options.include_cursor = true;
    const CaptureOutcome with = capture_full_screen(options);
    const RgbaImage& a = image_of(without).image;
    const RgbaImage& b = image_of(with).image;
    int differing = 0;
    // A 32x32 box around the pointer, columns 624..655 and rows 384..415, is compared between the
    // two frames.
    for (std::uint32_t y = 384; y < 416; ++y) {
        for (std::uint32_t x = 624; x < 656; ++x) differing += at(a, x, y) != at(b, x, y);
    }
    EXPECT_GT(differing, 0);
    // Without the cursor, the pixel under the pointer keeps the window's green.
    EXPECT_EQ(at(a, 640, 400), kGreen);
    // Far from the pointer the two frames agree.
    EXPECT_EQ(at(a, 100, 100), at(b, 100, 100));
}

TEST_F(X11Capture, DisplaysComeFromRandrMonitors) {
    // Two side-by-side halves, with the right one primary, so a fallback to the primary shows up
    // as the right half.
    ASSERT_TRUE(display_.add_monitor(monitor("left", 0, 0, 640, 800, false)));
    ASSERT_TRUE(display_.add_monitor(monitor("right", 640, 0, 640, 800, true)));
    // Blue on the left and red on the right let each capture's first and last pixel tell which
    // monitor it took.
    ASSERT_TRUE(display_.map_window(window(0, 0, 640, 800, 0x0000ff)));
    ASSERT_TRUE(display_.map_window(window(640, 0, 640, 800, 0xff0000)));
    display_.sync();

    // The server lists them in its own order; ids count along that list.
    const auto monitors = list_randr_monitors();
    ASSERT_EQ(monitors.size(), 2u);
    // Finds the listed monitor whose name is "randr-" followed by the atom number of the given
    // RandR name.
    auto named = [&](const char* name) {
        const std::string wanted = "randr-" + std::to_string(display_.atom(name));
        return *std::find_if(monitors.begin(), monitors.end(),
                             [&](const RandrMonitor& m) { return m.name == wanted; });
    };
    const RandrMonitor left = named("left");
    const RandrMonitor right = named("right");
    // The ids are 1 and 2 in whichever order the server lists the monitors, so their sum is 3.
    EXPECT_EQ(left.id + right.id, 3);
    EXPECT_EQ(monitors[0].id, 1);
    EXPECT_FALSE(left.primary);
    EXPECT_TRUE(right.primary);
    EXPECT_EQ(left.rect.x, 0);
    EXPECT_EQ(right.rect.x, 640);
    EXPECT_EQ(right.rect.width, 640);
    EXPECT_EQ(right.rect.height, 800);
    EXPECT_EQ(left.scale, 1.0);
    // Under X11 without WAYLAND_DISPLAY, the capture displays are exactly the RandR monitors.
    EXPECT_EQ(list_capture_displays(), monitors);

    // The three entry points for a single-display capture: Display mode, the primary display, or
    // an explicit id.
    enum class Way { DisplayMode, Primary, ById };
    struct Case {
        const char* label;
        Way way;
        std::int32_t id;
        LogicalRect logical;
        Pixel colour;
    };
    // Id 7 matches neither monitor, so the capture falls back to the primary, which is the red
    // right half.
    const Case cases[] = {
        {"the Display mode", Way::DisplayMode, 0, {640, 0, 640, 800}, kRed},
        {"primary", Way::Primary, 0, {640, 0, 640, 800}, kRed},
        {"by id", Way::ById, left.id, {0, 0, 640, 800}, kBlue},
        {"unknown id takes the primary", Way::ById, 7, {640, 0, 640, 800}, kRed},
    };
    for (const auto& c : cases) {
        // A route is chosen afresh for each case from the current environment in Display mode.
        auto route = choose_capture_route(SessionEnvironment::current(), CaptureMode::Display, {});
        ASSERT_TRUE(route);
        const CaptureOutcome outcome = c.way == Way::ById ? capture_display_by_id(c.id, **route)
                                       : c.way == Way::Primary
                                           ? capture_primary_display(**route)
                                           : capture_by_mode(CaptureMode::Display, {});
        const CapturedImage& image = image_of(outcome);
        EXPECT_EQ(image.logical_rect, c.logical) << c.label;
        // A display capture is cropped to exactly the monitor's rectangle, so crop_rect equals
        // logical_rect.
        EXPECT_EQ(image.crop_rect, c.logical) << c.label;
        ASSERT_EQ(image.image.width, 640u) << c.label;
        ASSERT_EQ(image.image.height, 800u) << c.label;
        EXPECT_EQ(at(image.image, 0, 0), c.colour) << c.label;
        EXPECT_EQ(at(image.image, 639, 799), c.colour) << c.label;
        // Whichever display was taken, the monitors field lists the whole screen as one entry at
        // scale 1.0.
        EXPECT_EQ(image.monitors, (std::vector<CaptureMonitor>{{{0, 0, 1280, 800}, 1.0}}));
    }

    // On Wayland displays cannot be told apart; RandR itself still answers.
    testing::ScopedEnv env;
    env.set("WAYLAND_DISPLAY", "wayland-test");
    EXPECT_TRUE(list_capture_displays().empty());
    EXPECT_EQ(list_randr_monitors().size(), 2u);
}

// With no monitors added, RandR reports one primary monitor of screen size, and Display mode
// captures the full 1280x800.
TEST_F(X11Capture, WithoutMonitorsTheWholeScreenIsTheOneDisplay) {
    const auto monitors = list_randr_monitors();
    ASSERT_EQ(monitors.size(), 1u);
    EXPECT_TRUE(monitors[0].primary);
    EXPECT_EQ(monitors[0].rect.width, 1280);
    EXPECT_EQ(monitors[0].rect.height, 800);
    const CaptureOutcome outcome = capture_by_mode(CaptureMode::Display, {});
    EXPECT_EQ(image_of(outcome).image.width, 1280u);
    EXPECT_EQ(image_of(outcome).logical_rect, (LogicalRect{0, 0, 1280, 800}));
}

// Adds helpers that write the window-manager properties which window capture reads.
class X11WindowCapture : public X11Capture {
  protected:
    // Replaces the property with four 32-bit values in the order left, right, top, bottom. It
    // syncs so that the server holds them before the next capture.
    void set_frame_extents(xcb_window_t window, std::array<std::uint32_t, 4> extents) {
        xcb_change_property(display_.connection(), XCB_PROP_MODE_REPLACE, window,
                            display_.atom("_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 32, 4,
                            extents.data());
        display_.sync();
    }
    // Writes one 32-bit window id to the root's _NET_ACTIVE_WINDOW. A failed ASSERT here leaves
    // only this helper, not the calling test.
    void set_active(xcb_window_t window) {
        const std::uint32_t value = window;
        ASSERT_TRUE(display_.set_root_property("_NET_ACTIVE_WINDOW", "WINDOW", 32, &value, 1));
    }
};

// Window (300,200) 200x100 with extents {4,6,20,2} grows to x 296, y 180, width 210 and height
// 122.
TEST_F(X11WindowCapture, ActiveWindowWithItsFrameWhenShadowIsOn) {
    auto big = display_.map_window(window(0, 0, 900, 700, 0x0000ff));
    auto active = display_.map_window(window(300, 200, 200, 100, 0xff0000));
    ASSERT_TRUE(big && active);
    set_active(*active);
    set_frame_extents(*active, {4, 6, 20, 2});

    // The option alone decides; the settings store is not asked.
    CaptureOptions shadow;
    shadow.include_window_shadow = true;
    set("includeWindowShadow", "false");
    // The option is true while the stored setting is false, and the frame is included.
    CaptureOutcome outcome = capture_by_mode(CaptureMode::Window, shadow);
    EXPECT_EQ(image_of(outcome).logical_rect, (LogicalRect{296, 180, 210, 122}));
    EXPECT_EQ(image_of(outcome).image.width, 210u);
    // Pixel (4,20) of the grown image is the window's own top-left corner. (0,0) lies in the frame
    // area, where nothing is drawn, so it shows the blue window beneath.
    EXPECT_EQ(at(image_of(outcome).image, 4, 20), kRed);
    EXPECT_EQ(at(image_of(outcome).image, 0, 0), kBlue);

    set("includeWindowShadow", "true");
    // Default options keep the bare rectangle even though the stored setting is now true.
    outcome = capture_by_mode(CaptureMode::Window, {});
    EXPECT_EQ(image_of(outcome).logical_rect, (LogicalRect{300, 200, 200, 100}));
    EXPECT_EQ(at(image_of(outcome).image, 0, 0), kRed);

    // Extents of all zeros keep the bare rectangle.
    set_frame_extents(*active, {0, 0, 0, 0});
    outcome = capture_by_mode(CaptureMode::Window, shadow);
    EXPECT_EQ(image_of(outcome).logical_rect, (LogicalRect{300, 200, 200, 100}));
}

// Areas are 200000 for large, 10000 for small and 799 for thin. The one-pixel-wide thin window is
// dropped by the ranking, so large and small come first.
TEST_F(X11WindowCapture, WithoutAnActiveWindowTheLargestIsTaken) {
    auto small = display_.map_window(window(10, 10, 100, 100, 0xff0000));
    auto large = display_.map_window(window(400, 300, 500, 400, 0x00ff00));
    auto thin = display_.map_window(window(0, 0, 1, 799, 0x0000ff));
    ASSERT_TRUE(small && large && thin);
    display_.sync();

    const auto ranked = find_largest_window();
    ASSERT_GE(ranked.size(), 2u);
    EXPECT_EQ(ranked[0].window, *large);
    EXPECT_EQ(ranked[1].window, *small);

    // An active-window property that names nothing usable falls back too.
    for (std::uint32_t bogus : {0u, 0x7fffffu}) {
        set_active(bogus);
        EXPECT_FALSE(find_active_window());
        const CaptureOutcome outcome = capture_by_mode(CaptureMode::Window, {});
        EXPECT_EQ(image_of(outcome).logical_rect, (LogicalRect{400, 300, 500, 400}));
        // Image pixel (250,200) is the middle of the large window, at screen position (650,500).
        EXPECT_EQ(at(image_of(outcome).image, 250, 200), kGreen);
    }
}

// A server with no windows gives no active window and an empty ranking, so Window mode reports
// NoWindowEnumeration.
TEST_F(X11WindowCapture, NoWindowAtAllIsNoWindowEnumeration) {
    EXPECT_FALSE(find_active_window());
    EXPECT_TRUE(find_largest_window().empty());
    const CaptureOutcome outcome = capture_by_mode(CaptureMode::Window, {});
    EXPECT_EQ(outcome.failure(), CaptureFailure::NoWindowEnumeration);
}

TEST_F(X11WindowCapture, WindowInfoReadsClassAndRootPosition) {
    auto mapped = display_.map_window(window(123, 45, 67, 89, 0xff0000));
    ASSERT_TRUE(mapped);
    // Instance then class, each NUL-terminated. sizeof counts the array's implicit final NUL, so
    // both strings go out terminated.
    const char wm_class[] = "vindara-test\0VindaraTest";
    xcb_change_property(display_.connection(), XCB_PROP_MODE_REPLACE, *mapped, XCB_ATOM_WM_CLASS,
                        XCB_ATOM_STRING, 8, sizeof wm_class, wm_class);
    set_active(*mapped);
    const auto info = find_active_window();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->wm_class_instance, "vindara-test");
    // The window is a direct child of the root, so its root position equals the position it was
    // mapped at.
    EXPECT_EQ(info->rect, (LogicalRect{123, 45, 67, 89}));
    EXPECT_EQ(info->window, *mapped);

    // An unmapped window is not viewable: no info.
    xcb_unmap_window(display_.connection(), *mapped);
    display_.sync();
    EXPECT_FALSE(find_active_window());
}

// A region's worker leaves the whole frame, marked for the main thread's
// selection; the other modes leave their finished outcome.
TEST(X11CaptureWorker, LeavesExactlyOneRecord) {
    testing::TempHome home;
    TestDisplay display(1280, 800);
    for (CaptureMode mode : {CaptureMode::Screen, CaptureMode::Region}) {
        std::mutex mutex;
        std::condition_variable pushed;
        bool any = false;
        // Each push runs this callback, which sets the flag under the mutex and wakes the waiter.
        // The predicate in wait_for also covers spurious wakeups.
        auto queue = std::make_shared<CaptureQueue>([&] {
            std::lock_guard lock(mutex);
            any = true;
            pushed.notify_all();
        });
        start_capture_worker(queue, mode, {});
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(pushed.wait_for(lock, std::chrono::seconds(60), [&] { return any; }));
        }
        std::vector<QueuedCapture> taken = queue->take_all();
        ASSERT_EQ(taken.size(), 1u) << capture_mode_name(mode);
        ASSERT_TRUE(taken[0].outcome.is_image()) << capture_mode_name(mode);
        EXPECT_EQ(taken[0].outcome.image().image.width, 1280u) << capture_mode_name(mode);
        EXPECT_EQ(taken[0].outcome.image().image.height, 800u) << capture_mode_name(mode);
        // Only the Region worker marks its record as a frame still awaiting selection.
        EXPECT_EQ(taken[0].region_frame, mode == CaptureMode::Region);
        // Waits for the capture thread to end before looking again, so any late second record
        // would show in the next check.
        ASSERT_TRUE(testing::wait_for_threads_to_end({kCaptureThreadName}));
        EXPECT_TRUE(queue->take_all().empty());
    }
}

// An empty DISPLAY is retried four times before giving up.
TEST(X11NoServer, EmptyDisplayTriesFourTimesThenNoSession) {
    testing::TempHome home;
    testing::ScopedEnv env;
    env.unset("WAYLAND_DISPLAY");
    env.set("DISPLAY", "");
    ::testing::internal::CaptureStderr();
    const CaptureOutcome outcome = capture_full_screen({});
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(outcome.failure(), CaptureFailure::NoSession);
    // rfind with position 0 succeeds only at the start, so this checks that stderr begins with the
    // message. The newline count checks that it is a single line despite four attempts.
    EXPECT_EQ(err.rfind("Vindara: could not reach the X server after 4 attempts: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);

    // The lookups fail silently.
    EXPECT_FALSE(find_active_window());
    EXPECT_TRUE(find_largest_window().empty());
    EXPECT_TRUE(list_randr_monitors().empty());
    // With no server, Window mode fails as NoWindowEnumeration rather than NoSession.
    EXPECT_EQ(capture_by_mode(CaptureMode::Window, {}).failure(),
              CaptureFailure::NoWindowEnumeration);
}

// With neither variable set, every path reports NoSession at once and prints nothing, unlike the
// empty DISPLAY case.
TEST(X11NoServer, NoDisplayAtAllIsNoSessionForEveryMode) {
    testing::TempHome home;
    testing::ScopedEnv env;
    env.unset("WAYLAND_DISPLAY");
    env.unset("DISPLAY");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(capture_full_screen({}).failure(), CaptureFailure::NoSession);
    EXPECT_EQ(capture_by_mode(CaptureMode::Display, {}).failure(), CaptureFailure::NoSession);
    EXPECT_EQ(choose_capture_route(SessionEnvironment::current(), CaptureMode::Region, {}).error(),
              CaptureFailure::NoSession);
    // Asking for the route gives both a permission state and the route, and both say NoSession.
    const CaptureRouteAnswer answer =
        ask_capture_route(SessionEnvironment::current(), CaptureMode::Region, {});
    EXPECT_EQ(answer.permission, CapturePermissionState::NoSession);
    EXPECT_EQ(answer.route.error(), CaptureFailure::NoSession);
    EXPECT_TRUE(list_capture_displays().empty());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    // Workers turn the probe's answer into the one outcome.
    auto queue = std::make_shared<CaptureQueue>();
    // Both records are present as soon as the calls return, in call order, with no wait needed.
    run_capture_worker(queue, CaptureMode::Window, {});
    run_display_capture_worker(queue, 3, {});
    auto taken = queue->take_all();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].outcome.failure(), CaptureFailure::NoSession);
    EXPECT_EQ(taken[1].outcome.failure(), CaptureFailure::NoSession);
}

// A server of its own, for set-ups the shared test display does not offer.
struct CustomXvfb {
    // Extra arguments are appended after the defaults, so a later "-listen tcp" can reopen what
    // "-nolisten tcp" closed. The server's announcement becomes the display number.
    explicit CustomXvfb(std::vector<std::string> extra) {
        std::vector<std::string> argv = {"Xvfb",     "-displayfd", "{fd}",
                                         "-noreset", "-nolisten",  "tcp"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        auto started = testing::start_announcing(argv, folder.path() / "xvfb.log");
        // Throwing out of the constructor fails the test that built the server.
        if (!started) throw std::runtime_error(started.error().message);
        server = std::move(started->process);
        // Clearing WAYLAND_DISPLAY keeps the X11 path the only session seen.
        env.unset("WAYLAND_DISPLAY");
        env.set("DISPLAY", ":" + started->announcement);
    }
    // Members are destroyed in reverse order: the environment is restored first, then the server
    // stops, and then its log folder goes.
    testing::TempDir folder{"vindara-xvfb"};
    testing::ChildProcess server;
    testing::ScopedEnv env;
};

TEST(X11OddServer, SixteenBitScreenIsUnsupported) {
    testing::TempHome home;
    // At depth 16 the root image has two bytes per pixel, which conversion reports as Unsupported.
    CustomXvfb server({"-screen", "0", "1280x800x16"});
    EXPECT_EQ(capture_full_screen({}).failure(), CaptureFailure::Unsupported);
}

TEST(X11OddServer, WithoutSharedMemoryTheFrameComesThroughGetImage) {
    testing::TempHome home;
    CustomXvfb server({"-extension", "MIT-SHM", "-screen", "0", "640x480x24"});
    int screen = 0;
    // A null display name makes xcb use the DISPLAY variable that CustomXvfb just set.
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> c(xcb_connect(nullptr, &screen),
                                                                   &xcb_disconnect);
    ASSERT_EQ(xcb_connection_has_error(c.get()), 0);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c.get())).data->root;
    EXPECT_FALSE(fetch_root_rgba_shm(c.get(), root, 640, 480));

    const CaptureOutcome outcome = capture_full_screen({});
    ASSERT_TRUE(outcome.is_image());
    EXPECT_EQ(outcome.image().image.width, 640u);
    EXPECT_EQ(outcome.image().logical_rect, (LogicalRect{0, 0, 640, 480}));
}

// Over TCP no descriptor can be handed to the server: the capture must not
// lose its connection trying, and takes the plain request instead.
TEST(X11OddServer, RemoteConnectionCapturesThroughGetImage) {
    testing::TempHome home;
    CustomXvfb server({"-listen", "tcp", "-screen", "0", "640x480x24"});
    // The constructor set DISPLAY to ":N", so prefixing "localhost" yields "localhost:N", which
    // connects over TCP.
    const std::string local = environment_value("DISPLAY").value();
    server.env.set("DISPLAY", "localhost" + local);
    const CaptureOutcome outcome = capture_full_screen({});
    ASSERT_TRUE(outcome.is_image()) << capture_failure_name(*outcome.failure());
    EXPECT_EQ(outcome.image().image.width, 640u);
    EXPECT_EQ(outcome.image().image.height, 480u);
}

// With no session at all, region capture fails as NoSession before showing anything, and it writes
// nothing to stderr.
TEST(RegionCapture, WithoutAnySessionFailsBeforeTheOverlay) {
    testing::ScopedEnv env;
    env.unset("DISPLAY");
    env.unset("WAYLAND_DISPLAY");
    ::testing::internal::CaptureStderr();
    auto route = make_x11_capture_backend({});
    EXPECT_EQ(capture_region(*route).outcome.failure(), CaptureFailure::NoSession);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace vindara
