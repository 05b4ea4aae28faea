// The window a desktop test shows on a real compositor: four quadrants of
// known colours (test_window.h), on whatever display GDK finds (Wayland or
// X11). Once its first picture has reached the compositor it writes "ready"
// to the descriptor it was given. With "animate" a small square in the
// middle changes colour on every frame, so that a window stream keeps
// getting damage and frames.
//
// usage: vindara_test_window FD WIDTH HEIGHT still|animate TITLE

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/test_window.h"

namespace {

using vindara::testing::kTestWindowAnimatedSquare;
using vindara::testing::kTestWindowColours;

struct State {
    int announce_fd = -1;
    bool animate = false;
    bool drawn = false;
    unsigned frame = 0;
    GtkWidget* window = nullptr;
};

void set_colour(cairo_t* cr, std::uint32_t rgb) {
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0,
                         (rgb & 0xff) / 255.0);
}

void draw(GtkDrawingArea*, cairo_t* cr, int width, int height, gpointer data) {
    auto* state = static_cast<State*>(data);
    const int half_w = width / 2;
    const int half_h = height / 2;
    const int boxes[4][4] = {{0, 0, half_w, half_h},
                             {half_w, 0, width - half_w, half_h},
                             {0, half_h, half_w, height - half_h},
                             {half_w, half_h, width - half_w, height - half_h}};
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    for (int i = 0; i < 4; ++i) {
        set_colour(cr, kTestWindowColours[i]);
        cairo_rectangle(cr, boxes[i][0], boxes[i][1], boxes[i][2], boxes[i][3]);
        cairo_fill(cr);
    }
    if (state->animate) {
        const int side = kTestWindowAnimatedSquare;
        cairo_set_source_rgb(cr, (state->frame % 2) ? 1.0 : 0.0, 0.0,
                             (state->frame % 2) ? 0.0 : 1.0);
        cairo_rectangle(cr, half_w - side / 2, half_h - side / 2, side, side);
        cairo_fill(cr);
    }
    state->drawn = true;
}

gboolean next_frame(GtkWidget* widget, GdkFrameClock*, gpointer data) {
    auto* state = static_cast<State*>(data);
    ++state->frame;
    gtk_widget_queue_draw(widget);
    return G_SOURCE_CONTINUE;
}

void after_paint(GdkFrameClock*, gpointer data) {
    auto* state = static_cast<State*>(data);
    if (state->announce_fd < 0 || !state->drawn) return;
    // The round trip makes sure the compositor has the committed picture
    // before the test goes on.
    gdk_display_sync(gtk_widget_get_display(state->window));
    const char ready[] = "ready\n";
    [[maybe_unused]] ssize_t written = write(state->announce_fd, ready, sizeof ready - 1);
    close(state->announce_fd);
    state->announce_fd = -1;
}

void on_realize(GtkWidget* window, gpointer data) {
    GdkFrameClock* clock = gdk_surface_get_frame_clock(gtk_native_get_surface(GTK_NATIVE(window)));
    g_signal_connect(clock, "after-paint", G_CALLBACK(after_paint), data);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s FD WIDTH HEIGHT still|animate TITLE\n", argv[0]);
        return 2;
    }
    State state;
    state.announce_fd = std::atoi(argv[1]);
    const int width = std::atoi(argv[2]);
    const int height = std::atoi(argv[3]);
    state.animate = std::string(argv[4]) == "animate";

    gtk_init();
    state.window = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(state.window), argv[5]);
    gtk_window_set_decorated(GTK_WINDOW(state.window), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(state.window), FALSE);
    GtkWidget* area = gtk_drawing_area_new();
    gtk_drawing_area_set_content_width(GTK_DRAWING_AREA(area), width);
    gtk_drawing_area_set_content_height(GTK_DRAWING_AREA(area), height);
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(area), draw, &state, nullptr);
    if (state.animate) gtk_widget_add_tick_callback(area, next_frame, &state, nullptr);
    gtk_window_set_child(GTK_WINDOW(state.window), area);
    g_signal_connect(state.window, "realize", G_CALLBACK(on_realize), &state);
    gtk_window_present(GTK_WINDOW(state.window));
    // Runs until the test ends it.
    for (;;) g_main_context_iteration(nullptr, TRUE);
}
