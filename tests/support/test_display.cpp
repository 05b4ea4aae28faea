/*
 * Runs an Xvfb server for a test and drives it as a window manager, desktop or input device would.
 * The constructor starts the server, points the environment at it and opens the harness's own xcb
 * connection, which every later call uses except server_time. Most requests go through check,
 * which waits for the server's answer and turns an X error into a Result error. Monitors are set
 * through the xrandr program, except removal, which uses RANDR directly. Members are destroyed in
 * reverse order, so the connection closes and the environment is restored before the server
 * process ends.
 */
#include "support/test_display.h"

#include <gtk/gtk.h>
#include <xcb/randr.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <stdexcept>

#include "utilities/glib_ptr.h"

namespace vindara::testing {
namespace {

// RANDR wants a physical size; 96 dots per inch is what clients assume anyway.
int millimetres(int pixels) {
    // 25.4 mm an inch at 96 dots an inch is pixels * 254 / 960, truncated: 1000 pixels give 254000
    // / 960 = 264 mm.
    return pixels * 254 / 960;
}

}  // namespace

TestDisplay::TestDisplay(int width, int height, const std::vector<std::string>& server_arguments)
    : width_(width), height_(height) {
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // -displayfd lets Xvfb pick a free display number and announce it, -noreset keeps the server
    // from resetting when its last client leaves, and -nolisten tcp keeps it to local sockets; a
    // 1920 by 1080 screen becomes "1920x1080x24".
    std::vector<std::string> argv = {"Xvfb", "-displayfd", "{fd}", "-noreset", "-nolisten",
                                     "tcp",  "-screen",    "0",    screen};
    // Extra arguments come last, after the screen.
    argv.insert(argv.end(), server_arguments.begin(), server_arguments.end());
    auto server = start_announcing(argv, folder_.path() / "xvfb.log");
    if (!server) throw std::runtime_error(server.error().message);
    server_ = std::move(server->process);
    // The announcement is the display number, so the name becomes ":" followed by it.
    name_ = ":" + server->announcement;
    env_.set("DISPLAY", name_);
    env_.unset("WAYLAND_DISPLAY");
    env_.set("GDK_BACKEND", "x11");
    // No accessibility bus runs here; asking for one stalls GTK for seconds.
    env_.set("GTK_A11Y", "none");
    // GL would fall back to a software rasteriser, which is slow under the sanitizers.
    env_.set("GSK_RENDERER", "cairo");

    int screen_number = 0;
    // screen_number receives the screen the display name asks for; the loop below steps the roots
    // iterator to it to find the root window.
    connection_.reset(xcb_connect(name_.c_str(), &screen_number));
    if (xcb_connection_has_error(connection_.get()))
        throw std::runtime_error("cannot connect to the test display " + name_);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_.get()));
    for (int i = 0; i < screen_number; ++i) xcb_screen_next(&screens);
    root_ = screens.data->root;
}

TestDisplay::~TestDisplay() = default;

xcb_atom_t TestDisplay::atom(std::string_view name) {
    // only_if_exists is 0, so the server creates the atom if it is new; NONE comes back only when
    // there is no reply.
    auto cookie = xcb_intern_atom(connection(), 0, static_cast<uint16_t>(name.size()), name.data());
    CPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection(), cookie, nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

void TestDisplay::sync() {
    // The reply is discarded on purpose: waiting for it is the round trip.
    CPtr<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(connection(), xcb_get_input_focus(connection()), nullptr));
}

std::optional<xcb_timestamp_t> TestDisplay::server_time() {
    // Not the harness's connection: waiting here would take events a test
    // reads from that one.
    std::unique_ptr<xcb_connection_t, ConnectionCloser> own(xcb_connect(name_.c_str(), nullptr));
    xcb_connection_t* c = own.get();
    if (xcb_connection_has_error(c)) return std::nullopt;
    // A 1 by 1 input-only window at (-1, -1), never mapped, that asks for property-change events
    // on this private connection.
    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root_, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                      &events);
    // Appending zero bytes still counts as a property change, so the server sends PropertyNotify
    // stamped with its current time.
    xcb_change_property(c, XCB_PROP_MODE_APPEND, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0,
                        nullptr);
    // xcb_flush returns 0 or less when the connection has failed, and then no event could arrive.
    if (xcb_flush(c) <= 0) return std::nullopt;
    // xcb_wait_for_event returns null once the connection breaks, which ends the loop with no
    // time. The window goes when own disconnects.
    while (CPtr<xcb_generic_event_t> event{xcb_wait_for_event(c)}) {
        // The top bit of response_type marks events sent by another client; masking it off leaves
        // the event type.
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY)
            return reinterpret_cast<const xcb_property_notify_event_t*>(event.get())->time;
    }
    return std::nullopt;
}

std::optional<uint32_t> TestDisplay::pixel(int x, int y) {
    xcb_connection_t* c = connection();
    // A 1 by 1 Z-pixmap read of the root with every plane; the reply comes back null when the
    // point is off screen.
    CPtr<xcb_get_image_reply_t> image(xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<int16_t>(x),
                      static_cast<int16_t>(y), 1, 1, ~0u),
        nullptr));
    if (!image || xcb_get_image_data_length(image.get()) < 4) return std::nullopt;
    const uint8_t* p = xcb_get_image_data(image.get());
    // The bytes are blue, green, red, padding: {0x00, 0x00, 0xff, x} gives 0xff0000.
    return static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
}

std::optional<RgbaImage> TestDisplay::image(xcb_drawable_t drawable, int x, int y, int width,
                                            int height) {
    // Sizes of zero or less would give an empty request; such sizes get none instead.
    if (width <= 0 || height <= 0) return std::nullopt;
    xcb_connection_t* c = connection();
    CPtr<xcb_get_image_reply_t> reply(xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, static_cast<int16_t>(x),
                      static_cast<int16_t>(y), static_cast<uint16_t>(width),
                      static_cast<uint16_t>(height), ~0u),
        nullptr));
    RgbaImage image(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    // The server's 24-bit visual: four bytes a pixel, blue first, no padding
    // beyond them.
    if (!reply || xcb_get_image_data_length(reply.get()) < static_cast<int>(image.pixels.size()))
        return std::nullopt;
    const uint8_t* bgrx = xcb_get_image_data(reply.get());
    // Each 4-byte pixel is reordered from BGRX to RGBA, with alpha always 255: bytes {0x10, 0x20,
    // 0x30, x} become {0x30, 0x20, 0x10, 255}.
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        image.pixels[i] = bgrx[i + 2];
        image.pixels[i + 1] = bgrx[i + 1];
        image.pixels[i + 2] = bgrx[i];
        image.pixels[i + 3] = 255;
    }
    return image;
}

Result<Unit> TestDisplay::check(xcb_void_cookie_t cookie, std::string_view what) {
    // xcb_request_check blocks until the server has handled the request, so the Result reflects
    // the request's outcome.
    CPtr<xcb_generic_error_t> error(xcb_request_check(connection(), cookie));
    if (error)
        return make_error(std::string(what) + " failed with X error " +
                          std::to_string(error->error_code));
    return Unit{};
}

std::string TestDisplay::output_name() {
    // Only the first output of the screen resources is used; "none", which xrandr takes as no
    // output, is returned when there is none or its info cannot be read.
    auto resources_cookie = xcb_randr_get_screen_resources_current(connection(), root_);
    CPtr<xcb_randr_get_screen_resources_current_reply_t> resources(
        xcb_randr_get_screen_resources_current_reply(connection(), resources_cookie, nullptr));
    if (!resources || xcb_randr_get_screen_resources_current_outputs_length(resources.get()) < 1)
        return "none";
    xcb_randr_output_t output = xcb_randr_get_screen_resources_current_outputs(resources.get())[0];
    // The output info is asked for at the resources' own config timestamp.
    auto info_cookie = xcb_randr_get_output_info(connection(), output, resources->config_timestamp);
    CPtr<xcb_randr_get_output_info_reply_t> info(
        xcb_randr_get_output_info_reply(connection(), info_cookie, nullptr));
    if (!info) return "none";
    return std::string(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                       static_cast<size_t>(xcb_randr_get_output_info_name_length(info.get())));
}

Result<Unit> TestDisplay::add_monitor(const MonitorSpec& monitor) {
    // The xrandr geometry: width/mm x height/mm + x + y. A 1000 by 900 monitor at (0, 0) gives
    // "1000/264x900/238+0+0".
    const std::string geometry =
        std::to_string(monitor.width) + "/" + std::to_string(millimetres(monitor.width)) + "x" +
        std::to_string(monitor.height) + "/" + std::to_string(millimetres(monitor.height)) + "+" +
        std::to_string(monitor.x) + "+" + std::to_string(monitor.y);
    // Only the first successful add claims the real output; later monitors, and any add after that
    // one, are given "none".
    const std::string output = output_taken_ ? "none" : output_name();
    // A leading "*" on the name marks the monitor primary.
    auto ran = run_program({"xrandr", "--display", name_, "--setmonitor",
                            (monitor.primary ? "*" : "") + monitor.name, geometry, output});
    if (!ran) return make_error(ran.error().message);
    if (ran->exit_status != 0)
        return make_error("xrandr --setmonitor " + monitor.name + " failed: " + ran->output);
    // Set only after success, so a failed first add still lets the next one claim the output.
    output_taken_ = true;
    sync();
    return Unit{};
}

Result<Unit> TestDisplay::remove_monitor(std::string_view name) {
    // Straight through RANDR: xrandr --delmonitor reports success for a monitor
    // that does not exist.
    auto cookie = xcb_intern_atom(connection(), 1, static_cast<uint16_t>(name.size()), name.data());
    CPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection(), cookie, nullptr));
    if (!reply || reply->atom == XCB_ATOM_NONE)
        return make_error("no monitor named " + std::string(name));
    // Deleting a name that is an atom but not a monitor comes back as an X error through check.
    return check(xcb_randr_delete_monitor_checked(connection(), root_, reply->atom),
                 "removing monitor " + std::string(name));
}

Result<xcb_window_t> TestDisplay::map_window(const WindowSpec& window) {
    xcb_connection_t* c = connection();
    const xcb_window_t id = xcb_generate_id(c);
    // Values must follow the bit order of the mask, and BACK_PIXEL comes before OVERRIDE_REDIRECT.
    // The 0xRRGGBB colour goes in directly as the pixel value of the 24-bit visual.
    const uint32_t values[] = {window.rgb, window.override_redirect ? 1u : 0u};
    auto created =
        check(xcb_create_window_checked(
                  c, XCB_COPY_FROM_PARENT, id, root_, static_cast<int16_t>(window.x),
                  static_cast<int16_t>(window.y), static_cast<uint16_t>(window.width),
                  static_cast<uint16_t>(window.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                  XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values),
              "creating a window");
    if (!created) return make_error(created.error().message);
    // The title goes into both WM_NAME (STRING) and _NET_WM_NAME (UTF8_STRING); an empty title
    // leaves both unset.
    if (!window.title.empty()) {
        const auto length = static_cast<uint32_t>(window.title.size());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            length, window.title.data());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom("_NET_WM_NAME"), atom("UTF8_STRING"),
                            8, length, window.title.data());
    }
    auto mapped = check(xcb_map_window_checked(c, id), "mapping a window");
    if (!mapped) return make_error(mapped.error().message);
    // With no window manager the map is immediate; the round trip makes sure the
    // server has painted the background before a test reads pixels.
    CPtr<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr));
    // Anything but VIEWABLE after the round trip counts as failure, so callers can rely on the
    // window being on screen.
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
        return make_error("the window did not become viewable");
    return id;
}

void TestDisplay::destroy_window(xcb_window_t window) {
    xcb_destroy_window(connection(), window);
    // The destroy is sent unchecked; the round trip makes sure the area is repainted before a test
    // reads pixels.
    sync();
}

Result<Unit> TestDisplay::set_root_property(std::string_view name, std::string_view type,
                                            uint8_t format, const void* data, uint32_t count) {
    return check(xcb_change_property_checked(connection(), XCB_PROP_MODE_REPLACE, root_, atom(name),
                                             atom(type), format, count, data),
                 "setting " + std::string(name));
}

Result<Unit> TestDisplay::set_root_cardinals(std::string_view name,
                                             std::span<const uint32_t> values,
                                             std::string_view type) {
    // Format 32 with count as the number of values; the data is sent as given, with no byte
    // swapping.
    return set_root_property(name, type, 32, values.data(), static_cast<uint32_t>(values.size()));
}

Result<Unit> TestDisplay::set_root_string(std::string_view name, std::string_view value,
                                          std::string_view type) {
    // Format 8, so count is the byte length of value; no terminator is sent.
    return set_root_property(name, type, 8, value.data(), static_cast<uint32_t>(value.size()));
}

Result<Unit> TestDisplay::delete_root_property(std::string_view name) {
    return check(xcb_delete_property_checked(connection(), root_, atom(name)),
                 "deleting " + std::string(name));
}

// x and y only matter for motion, which is given relative to the root; keys and buttons carry
// their code in detail.
Result<Unit> TestDisplay::fake_input(uint8_t type, uint8_t detail, int x, int y) {
    auto result =
        check(xcb_test_fake_input_checked(connection(), type, detail, XCB_CURRENT_TIME, root_,
                                          static_cast<int16_t>(x), static_cast<int16_t>(y), 0),
              "XTest input");
    // The round trip comes even when check failed, so a caller querying state afterwards sees the
    // event processed.
    sync();
    return result;
}

Result<Unit> TestDisplay::move_pointer(int x, int y) {
    return fake_input(XCB_MOTION_NOTIFY, 0, x, y);
}
Result<Unit> TestDisplay::press_key(xcb_keycode_t keycode) {
    return fake_input(XCB_KEY_PRESS, keycode);
}
Result<Unit> TestDisplay::release_key(xcb_keycode_t keycode) {
    return fake_input(XCB_KEY_RELEASE, keycode);
}
Result<Unit> TestDisplay::press_button(uint8_t button) {
    return fake_input(XCB_BUTTON_PRESS, button);
}
Result<Unit> TestDisplay::release_button(uint8_t button) {
    return fake_input(XCB_BUTTON_RELEASE, button);
}

std::optional<xcb_keycode_t> TestDisplay::keycode_for(uint32_t keysym) {
    // xcb_key_symbols_alloc must be paired with xcb_key_symbols_free, so a unique_ptr deleter does
    // it on every path.
    struct SymbolsFree {
        void operator()(xcb_key_symbols_t* s) const { xcb_key_symbols_free(s); }
    };
    std::unique_ptr<xcb_key_symbols_t, SymbolsFree> symbols(xcb_key_symbols_alloc(connection()));
    if (!symbols) return std::nullopt;
    CPtr<xcb_keycode_t> codes(xcb_key_symbols_get_keycode(symbols.get(), keysym));
    // The keycode list ends with XCB_NO_SYMBOL, so that value first means the keysym is not in the
    // map.
    if (!codes || codes.get()[0] == XCB_NO_SYMBOL) return std::nullopt;
    return codes.get()[0];
}

// The settings go into the caller's env, so they stay in force for as long as GTK is used and are
// undone with it. Only GSK_RENDERER repeats what TestDisplay already sets.
bool start_gtk_without_bus(ScopedEnv& env) {
    env.set("GSK_RENDERER", "cairo");
    env.set("GSETTINGS_BACKEND", "memory");
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vindara-test-bus");
    return gtk_init_check();
}

}  // namespace vindara::testing
