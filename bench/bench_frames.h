#pragma once
// What the window benchmarks share: XTest input on a connection of its own,
// and a log of the frames a window's frame clock draws, each timed from the
// start of its paint cycle to its end answered by the X server.

#include <gtk/gtk.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <vector>

#include "utilities/glib_ptr.h"

namespace vindara::bench {

// Input the way a user gives it: through XTest, on a connection of its own.
struct FakeInput {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    FakeInput() = default;
    FakeInput(const FakeInput&) = delete;
    FakeInput& operator=(const FakeInput&) = delete;
    ~FakeInput() { xcb_disconnect(c); }
    bool ok() const { return !xcb_connection_has_error(c); }
    void send(std::uint8_t type, std::uint8_t detail, int x = 0, int y = 0) {
        xcb_test_fake_input(c, type, detail, XCB_CURRENT_TIME, XCB_NONE, static_cast<int16_t>(x),
                            static_cast<int16_t>(y), 0);
    }
    void move(int x, int y) { send(XCB_MOTION_NOTIFY, 0, x, y); }
    void sync() { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }
};

struct FrameLog {
    std::optional<std::chrono::steady_clock::time_point> started;
    std::vector<double> seconds;
};
inline FrameLog g_frames;

inline void on_before_paint(GdkFrameClock*, gpointer) {
    g_frames.started = std::chrono::steady_clock::now();
}

inline void on_frame_done(GdkFrameClock*, gpointer) {
    // Done means done on the server too.
    gdk_display_sync(gdk_display_get_default());
    if (g_frames.started)
        g_frames.seconds.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - *g_frames.started)
                .count());
    g_frames.started.reset();
}

// Logs the frames of `clock` into g_frames.
inline void log_frames(GdkFrameClock* clock) {
    g_signal_connect(clock, "before-paint", G_CALLBACK(on_before_paint), nullptr);
    g_signal_connect(clock, "after-paint", G_CALLBACK(on_frame_done), nullptr);
}

inline void stop_logging_frames(GdkFrameClock* clock) {
    g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(on_before_paint),
                                         nullptr);
    g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(on_frame_done), nullptr);
}

// Pumps the default context until one more frame is logged; false when none
// came within five seconds.
inline bool wait_for_frame(std::size_t before) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Wakes the blocking iteration now and then, so the deadline is seen.
    SourceHandle wake = add_timeout(50, [] { return true; });
    while (g_frames.seconds.size() == before) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        g_main_context_iteration(nullptr, TRUE);
    }
    return true;
}

}  // namespace vindara::bench
