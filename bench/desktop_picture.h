#pragma once
// The desktop the capture benchmarks photograph: painted once into the root
// window's background of the benchmark's own X server, so that file sizes
// and encoding times are those of a real screen rather than of flat colour.

#include <cairo.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace vindara::bench {

// A desktop as people have it: a soft wallpaper, a panel, windows with title
// bars, text, toolbars and a photo-like area, so PNG sizes and times are
// those of real screens rather than of flat colour.
inline void paint_desktop(cairo_t* cr, int width, int height) {
    cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, width, height);
    cairo_pattern_add_color_stop_rgb(sky, 0, 0.12, 0.22, 0.42);
    cairo_pattern_add_color_stop_rgb(sky, 0.6, 0.45, 0.35, 0.55);
    cairo_pattern_add_color_stop_rgb(sky, 1, 0.85, 0.55, 0.35);
    cairo_set_source(cr, sky);
    cairo_paint(cr);
    cairo_pattern_destroy(sky);

    unsigned seed = 7;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7fff;
    };
    // Photo-like detail in the wallpaper: many soft translucent blobs.
    for (int i = 0; i < 400; ++i) {
        cairo_set_source_rgba(cr, next() / 32767.0, next() / 32767.0, next() / 32767.0, 0.08);
        cairo_arc(cr, next() % width, next() % height, 20 + next() % 200, 0, 2 * M_PI);
        cairo_fill(cr);
    }
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    const char* words[] = {"capture", "window", "the",   "settings", "of",
                           "display", "folder", "image", "and",      "shortcut",
                           "region",  "editor", "share", "pixels"};
    const struct {
        int x, y, w, h;
    } windows[] = {{120, 140, 1900, 1300}, {1500, 500, 1700, 1200}, {2600, 200, 1100, 800}};
    for (const auto& w : windows) {
        cairo_set_source_rgba(cr, 0, 0, 0, 0.25);  // shadow
        cairo_rectangle(cr, w.x + 8, w.y + 12, w.w, w.h);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0.97, 0.97, 0.96);
        cairo_rectangle(cr, w.x, w.y, w.w, w.h);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0.22, 0.24, 0.28);
        cairo_rectangle(cr, w.x, w.y, w.w, 56);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0.9, 0.92, 0.95);
        cairo_rectangle(cr, w.x, w.y + 56, w.w, 64);
        cairo_fill(cr);
        for (int b = 0; b < 12; ++b) {
            cairo_set_source_rgb(cr, 0.3 + 0.05 * (b % 5), 0.45, 0.7);
            cairo_rectangle(cr, w.x + 20 + b * 70, w.y + 68, 44, 40);
            cairo_fill(cr);
        }
        cairo_set_font_size(cr, 26);
        for (int line = 0; w.y + 170 + line * 38 < w.y + w.h - 20; ++line) {
            double x = w.x + 30;
            cairo_move_to(cr, x, w.y + 170 + line * 38);
            cairo_set_source_rgb(cr, 0.1, 0.1, 0.12);
            std::string text;
            while (text.size() < static_cast<std::size_t>(w.w / 16)) {
                text += words[next() % 14];
                text += ' ';
            }
            cairo_show_text(cr, text.c_str());
        }
    }
    cairo_set_source_rgb(cr, 0.15, 0.15, 0.17);  // panel
    cairo_rectangle(cr, 0, height - 72, width, 72);
    cairo_fill(cr);
    for (int i = 0; i < 14; ++i) {
        cairo_set_source_rgb(cr, 0.3 + 0.04 * i, 0.5, 0.8 - 0.03 * i);
        cairo_arc(cr, 60 + i * 84, height - 36, 26, 0, 2 * M_PI);
        cairo_fill(cr);
    }
}

// The painted desktop becomes the root window's background.
inline bool show_desktop(int width, int height) {
    int screen_number = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(c)) return false;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    paint_desktop(cr, width, height);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);

    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, screen->root_depth, pixmap, screen->root, width, height);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, pixmap, 0, nullptr);
    constexpr int kRows = 32;  // keeps each request well under the size limit
    for (int y = 0; y < height; y += kRows) {
        const int rows = std::min(kRows, height - y);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, width, rows, 0, y, 0, 24,
                      static_cast<std::uint32_t>(stride * rows), data + y * stride);
    }
    xcb_change_window_attributes(c, screen->root, XCB_CW_BACK_PIXMAP, &pixmap);
    xcb_clear_area(c, 0, screen->root, 0, 0, 0, 0);
    xcb_free_pixmap(c, pixmap);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    cairo_surface_destroy(surface);
    xcb_disconnect(c);
    return true;
}

}  // namespace vindara::bench
