/*
 * Takes over painting of one GTK window on X11. take_over blocks GTK's render handler on the
 * window's GdkSurface and connects its own, so every render reaches present(). present scales the
 * exposed region to device pixels, asks the Client which boxes to send, splits them into bands,
 * has the Client paint each band into one half of a two-half shared segment, and sends it with an
 * MIT-SHM put on GDK's own connection. A GetInputFocus request sent after each put tells when the
 * server has finished reading that half. Any failure, as well as the destructor, runs hand_back,
 * which returns the window to GTK.
 */
#include "capture/x11_window_painter.h"

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "capture/x11_shared_memory.h"
#include "utilities/cairo_image.h"
#include "utilities/glib_ptr.h"

// Last: the X headers define short macro names (None, Status, Bool).
#include <X11/Xlib-xcb.h>
#include <gdk/x11/gdkx.h>

namespace vindara {

namespace {

// Depth comes from the window's geometry, byte order from the setup, bits per pixel from the
// pixmap format of that depth, and class and masks from the visual found by id across every screen
// and depth. Returns none when either request fails or the id is not listed.
std::optional<WindowVisual> visual_of(xcb_connection_t* c, xcb_window_t window) {
    CPtr<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    CPtr<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    if (!attributes || !geometry) return std::nullopt;
    const xcb_setup_t* setup = xcb_get_setup(c);
    WindowVisual visual;
    visual.depth = geometry->depth;
    visual.least_significant_byte_first = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
        // Without a pixmap format of this depth, bits_per_pixel keeps WindowVisual's default.
        if (f.data->depth == visual.depth) visual.bits_per_pixel = f.data->bits_per_pixel;
    }
    for (auto s = xcb_setup_roots_iterator(setup); s.rem; xcb_screen_next(&s)) {
        for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem; xcb_depth_next(&d)) {
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
                if (v.data->visual_id != attributes->visual) continue;
                visual.true_colour = v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR;
                visual.red_mask = v.data->red_mask;
                visual.green_mask = v.data->green_mask;
                visual.blue_mask = v.data->blue_mask;
                return visual;
            }
        }
    }
    return std::nullopt;
}

}  // namespace

struct X11WindowPainter::State {
    GObjectPtr<GdkSurface> surface;
    Client* client = nullptr;

    xcb_connection_t* connection = nullptr;
    xcb_window_t xid = 0;
    // Created under an error trap whose result is ignored; hand_back frees it under a trap as
    // well.
    xcb_gcontext_t gc = 0;
    std::uint8_t depth = 0;
    cairo_format_t format = CAIRO_FORMAT_RGB24;
    std::optional<X11SharedMemory> memory;
    // Bytes in each half; the halves start at offsets 0 and half_bytes. The size is fixed at
    // take_over, so a window that later grows past it is handed back by present.
    std::size_t half_bytes = 0;
    // The server may still be reading a half until the answer to the
    // request sent after its image has come.
    std::array<std::optional<unsigned int>, 2> busy{};
    // Alternates 0, 1, 0, … so consecutive bands go to different halves.
    int next_half = 0;

    gulong gtk_handler = 0;
    // The surface is GTK's and may be disposed before the painter goes.
    SignalConnection own_handler;
    bool handed_back = false;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // Blocks on the reply to the fence sent after this half's put, then clears it; a half with no
    // pending fence returns at once.
    void wait_for(int half) {
        if (auto sequence = std::exchange(busy[static_cast<std::size_t>(half)], std::nullopt)) {
            CPtr<xcb_get_input_focus_reply_t> done(xcb_get_input_focus_reply(
                connection, xcb_get_input_focus_cookie_t{*sequence}, nullptr));
        }
    }

    // GTK draws the window again, from now on, starting with the whole of
    // it: the server is asked to expose all of the window, which GTK then
    // repaints whatever it drew there before the painter came.
    void hand_back() {
        // Runs at most once, whether the trigger is a failure or the destructor.
        if (handed_back) return;
        handed_back = true;
        GdkSurface* s = surface.get();
        // Disconnecting first stops present from running again; GTK's handler is unblocked only if
        // the surface still has it.
        own_handler.disconnect();
        if (g_signal_handler_is_connected(s, gtk_handler)) g_signal_handler_unblock(s, gtk_handler);
        // The replies are discarded rather than awaited: the server handles requests in order, so
        // the detach sent below follows any put still reading the segment.
        for (auto& sequence : busy) {
            if (sequence) xcb_discard_reply(connection, *std::exchange(sequence, std::nullopt));
        }
        GdkDisplay* display = gdk_surface_get_display(s);
        gdk_x11_display_error_trap_push(display);
        if (gc != 0) xcb_free_gc(connection, gc);
        memory.reset();
        // Zero width and height reach to the window's edges, and exposures are requested, so the
        // server exposes the whole window.
        if (!gdk_surface_is_destroyed(s)) xcb_clear_area(connection, 1, xid, 0, 0, 0, 0);
        xcb_flush(connection);
        gdk_x11_display_error_trap_pop_ignored(display);
        if (!gdk_surface_is_destroyed(s)) gdk_surface_queue_render(s);
    }

    // One band of the picture, painted into a free half and sent; false
    // when it could not be painted.
    bool send_band(const PixelBox& band, int scale) {
        // With two halves, the wait below covers the band sent two steps earlier, not the one just
        // sent.
        const int half = next_half;
        next_half = 1 - next_half;
        wait_for(half);
        std::uint8_t* pixels = memory->data() + static_cast<std::size_t>(half) * half_bytes;
        // Rows are packed at width × 4 bytes, the layout the put below describes to the server.
        CairoSurfacePtr target(cairo_image_surface_create_for_data(pixels, format, band.width,
                                                                   band.height, band.width * 4));
        if (cairo_surface_status(target.get()) != CAIRO_STATUS_SUCCESS) return false;
        // Scale and offset map logical coordinates onto the band: at scale 2 with band.y = 200,
        // logical y 100 becomes device 200, then buffer row 0.
        cairo_surface_set_device_scale(target.get(), scale, scale);
        cairo_surface_set_device_offset(target.get(), -band.x, -band.y);
        {
            CairoContextPtr cr(cairo_create(target.get()));
            // The context is destroyed at the end of this block, before the flush and before the
            // put reads the pixels.
            client->paint(cr.get(), band);
            if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return false;
        }
        cairo_surface_flush(target.get());
        xcb_shm_put_image(connection, xid, gc, static_cast<std::uint16_t>(band.width),
                          static_cast<std::uint16_t>(band.height), 0, 0,
                          static_cast<std::uint16_t>(band.width),
                          static_cast<std::uint16_t>(band.height),
                          static_cast<std::int16_t>(band.x), static_cast<std::int16_t>(band.y),
                          depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, memory->segment(),
                          static_cast<std::uint32_t>(static_cast<std::size_t>(half) * half_bytes));
        // A round-trip request used as a fence: its reply can only arrive after the server has
        // processed the put.
        busy[static_cast<std::size_t>(half)] = xcb_get_input_focus(connection).sequence;
        // The server copies this band while the next one is painted.
        xcb_flush(connection);
        return true;
    }

    void present(const cairo_region_t* exposed) {
        GdkSurface* s = surface.get();
        if (gdk_surface_is_destroyed(s)) return;
        Surface now;
        // A scale below 1 is treated as 1.
        now.scale = std::max(gdk_surface_get_scale_factor(s), 1);
        now.device_width = gdk_surface_get_width(s) * now.scale;
        now.device_height = gdk_surface_get_height(s) * now.scale;
        if (now.device_width <= 0 || now.device_height <= 0) return;
        // A band is at least one row, which must fit a half of the segment.
        if (static_cast<std::size_t>(now.device_width) * 4 > half_bytes) {
            // Example: with half_bytes 8000, a window widened to 2100 device pixels needs 8400
            // bytes a row, so GTK takes over.
            hand_back();
            return;
        }

        auto device = std::unique_ptr<cairo_region_t, decltype(&cairo_region_destroy)>(
            cairo_region_create(), cairo_region_destroy);
        // GDK reports the exposed region in logical pixels; a null region becomes empty, leaving
        // only the client's own damage.
        for (int i = 0, n = exposed ? cairo_region_num_rectangles(exposed) : 0; i < n; ++i) {
            cairo_rectangle_int_t r;
            cairo_region_get_rectangle(exposed, i, &r);
            const cairo_rectangle_int_t scaled{r.x * now.scale, r.y * now.scale,
                                               r.width * now.scale, r.height * now.scale};
            cairo_region_union_rectangle(device.get(), &scaled);
        }
        const std::vector<PixelBox> boxes = client->frame(now, device.get());
        // Nothing changed, so nothing is sent.
        if (boxes.empty()) return;
        GdkDisplay* display = gdk_surface_get_display(s);
        gdk_x11_display_error_trap_push(display);
        bool painted = true;
        for (const PixelBox& box : boxes) {
            // upload_bands receives the half size so that each band it returns can be painted into
            // one half.
            for (const PixelBox& band : upload_bands(box, half_bytes)) {
                painted = send_band(band, now.scale);
                if (!painted) break;
            }
            if (!painted) break;
        }
        // Any error leaves parts of the window unpainted, or the segment in
        // doubt: GTK takes over.
        const int error = gdk_x11_display_error_trap_pop(display);
        if (!painted || error != 0) hand_back();
    }
};

namespace {

// Returns TRUE so the emission counts as handled; GTK's own handler is blocked while the painter
// is active.
gboolean on_render(GdkSurface*, cairo_region_t* region, gpointer data) {
    static_cast<X11WindowPainter::State*>(data)->present(region);
    return TRUE;
}

}  // namespace

X11WindowPainter::X11WindowPainter(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<X11WindowPainter> X11WindowPainter::take_over(GtkWindow* window, Client& client,
                                                              std::size_t band_bytes) {
    if (!window) return nullptr;
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    // Only a live X11 surface can be drawn to directly.
    if (!surface || !GDK_IS_X11_SURFACE(surface) || gdk_surface_is_destroyed(surface))
        return nullptr;
    GdkDisplay* display = gdk_surface_get_display(surface);
    // GDK's own connection, so that the pictures follow GDK's requests for
    // the window (its mapping above all) in order.
    xcb_connection_t* connection = XGetXCBConnection(gdk_x11_display_get_xdisplay(display));
    if (!connection || xcb_connection_has_error(connection)) return nullptr;
    const xcb_window_t xid = static_cast<xcb_window_t>(gdk_x11_surface_get_xid(surface));
    const std::optional<WindowVisual> visual = visual_of(connection, xid);
    if (!visual) return nullptr;
    const WindowPixels pixels = window_pixels(*visual);
    // A visual whose pixels cairo cannot write yields no painter.
    if (pixels == WindowPixels::Unsupported) return nullptr;

    // GTK paints its windows from this signal; that handler is held back
    // while the painter draws and let go again when it ends.
    const guint render = g_signal_lookup("render", GDK_TYPE_SURFACE);
    // GTK's handler is the one connected with the window as its data; without it there is nothing
    // to block, and the painter is not made.
    const gulong gtk_handler = g_signal_handler_find(
        surface, static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA), render, 0,
        nullptr, nullptr, window);
    if (gtk_handler == 0) return nullptr;

    auto state = std::make_unique<State>();
    state->connection = connection;
    state->xid = xid;
    state->depth = visual->depth;
    state->format = pixels == WindowPixels::Argb32 ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24;
    const int scale = std::max(gdk_surface_get_scale_factor(surface), 1);
    const std::size_t row_bytes = static_cast<std::size_t>(gdk_surface_get_width(surface)) *
                                  static_cast<std::size_t>(scale) * 4;
    // One device row is the smallest band: at width 1000 and scale 2 a row needs 8000 bytes, so a
    // band_bytes of 4096 is raised to 8000.
    state->half_bytes = std::max(band_bytes, row_bytes);
    // The segment holds both halves; the client writes them and the server maps them read-only.
    state->memory =
        X11SharedMemory::attach(connection, 2 * state->half_bytes, X11SharedMemory::Writer::Client);
    if (!state->memory) return nullptr;
    state->surface = GObjectPtr<GdkSurface>::retain(surface);
    state->client = &client;

    // Every check that can fail comes before this point, so a refusal leaves GTK's handler
    // untouched.
    gdk_x11_display_error_trap_push(display);
    state->gc = xcb_generate_id(connection);
    xcb_create_gc(connection, state->gc, xid, 0, nullptr);
    gdk_x11_display_error_trap_pop_ignored(display);

    // Blocked rather than disconnected, so hand_back can restore it.
    g_signal_handler_block(surface, gtk_handler);
    state->gtk_handler = gtk_handler;
    state->own_handler = connect_signal(surface, "render", &on_render, state.get());
    return std::make_unique<X11WindowPainter>(std::move(state));
}

X11WindowPainter::~X11WindowPainter() {
    state_->hand_back();
}

// Reaches present while painting; after hand_back the render goes to GTK's handler.
void X11WindowPainter::queue_frame() {
    GdkSurface* surface = state_->surface.get();
    if (!gdk_surface_is_destroyed(surface)) gdk_surface_queue_render(surface);
}

// Turns false after hand_back and stays false.
bool X11WindowPainter::painting() const {
    return !state_->handed_back;
}

}  // namespace vindara
