/*
 * Captures the X11 screen as an RGBA frame through xcb, and answers the window and monitor
 * questions that capture needs. A screen grab first tries a shared-memory segment split into two
 * alternating strips and converts each strip while the server fills the next. When shared memory
 * cannot be used it falls back to one plain GetImage reply; the cursor can then be blended on top
 * from XFixes. The entry points that take no connection open their own, use it, and disconnect it
 * on return through the Connection deleter. capture_x11_screen retries connecting with growing
 * pauses, while the window and monitor queries make a single attempt.
 */
#include "capture/x11_capture.h"

#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "capture/engine/frame_conversion.h"
#include "capture/session_environment.h"
#include "capture/x11_shared_memory.h"
#include "utilities/glib_ptr.h"

namespace vindara {

namespace {

// Counts every try, the first included; capture_x11_screen indexes its pause table with attempt -
// 1, so this must stay one more than that table's three entries.
constexpr int kConnectAttempts = 4;

// xcb_connect returns a connection object even when it fails, and that object still has to be
// freed, so failed connections also pass through this deleter.
struct ConnectionCloser {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

// Keep a Session together: the screen pointer becomes invalid once the connection is disconnected.
struct Session {
    Connection connection;
    xcb_screen_t* screen = nullptr;  // points into the connection's setup
};

// Turns an xcb_connection_has_error code into text for the failure log; an unknown code keeps its
// number, so 99 gives "connection error 99".
std::string connection_error_text(int code) {
    switch (code) {
        case XCB_CONN_ERROR:
            return "connection failed (socket, pipe or stream error)";
        case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
            return "extension not supported";
        case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
            return "out of memory";
        case XCB_CONN_CLOSED_REQ_LEN_EXCEED:
            return "request length exceeded";
        case XCB_CONN_CLOSED_PARSE_ERR:
            return "cannot parse the display name";
        case XCB_CONN_CLOSED_INVALID_SCREEN:
            return "no such screen on the server";
        case XCB_CONN_CLOSED_FDPASSING_FAILED:
            return "file descriptor passing failed";
        default:
            return "connection error " + std::to_string(code);
    }
}

// One attempt by the client library's default rules (DISPLAY, Xauthority).
std::variant<Connection, std::string> connect_once(int& screen_number) {
    // A null display name makes xcb read DISPLAY, and screen_number receives the screen part of
    // that name. Success is decided by the error check, not a null test; on error the Connection
    // is destroyed here, which disconnects it.
    Connection connection(xcb_connect(nullptr, &screen_number));
    if (const int error = xcb_connection_has_error(connection.get())) {
        return connection_error_text(error);
    }
    return connection;
}

// Walks the setup's list of roots; a negative number, or one past the end such as 2 on a
// one-screen server, yields null.
xcb_screen_t* screen_of(xcb_connection_t* connection, int number) {
    if (number < 0) return nullptr;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; it.rem > 0; xcb_screen_next(&it), ++i) {
        if (i == number) return it.data;
    }
    return nullptr;
}

// Sleeps the whole time even when a signal interrupts it.
void sleep_fully(std::chrono::milliseconds duration) {
    // 1250 ms splits into 1 s and 250000000 ns. nanosleep writes the unslept remainder back into
    // rest, so a retry after EINTR sleeps only what is left.
    timespec rest{static_cast<time_t>(duration.count() / 1000),
                  static_cast<long>((duration.count() % 1000) * 1000000)};
    while (nanosleep(&rest, &rest) == -1 && errno == EINTR) {
    }
}

// One attempt with no retries, and the failure text is dropped; a connection error or an unknown
// screen gives none.
std::optional<Session> open_session() {
    int number = 0;
    auto attempt = connect_once(number);
    if (!std::holds_alternative<Connection>(attempt)) return std::nullopt;
    Session session{std::move(std::get<Connection>(attempt)), nullptr};
    session.screen = screen_of(session.connection.get(), number);
    if (session.screen == nullptr) return std::nullopt;
    return session;
}

template <typename Reply>
using ReplyPtr = CPtr<Reply>;

// only_if_exists is 0, so the server creates the atom if it is missing; NONE therefore comes back
// only when the reply itself fails.
xcb_atom_t intern_atom(xcb_connection_t* connection, const char* name) {
    ReplyPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// Leaves the frame untouched when XFixes is absent or any reply fails, so a capture never fails
// because of the cursor.
void draw_cursor(xcb_connection_t* connection, RgbaImage& frame) {
    const xcb_query_extension_reply_t* extension =
        xcb_get_extension_data(connection, &xcb_xfixes_id);
    if (extension == nullptr || !extension->present) return;
    // GetCursorImage needs the version negotiated on this connection first.
    ReplyPtr<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
        connection, xcb_xfixes_query_version(connection, 4, 0), nullptr));
    if (!version) return;
    ReplyPtr<xcb_xfixes_get_cursor_image_reply_t> reply(xcb_xfixes_get_cursor_image_reply(
        connection, xcb_xfixes_get_cursor_image(connection), nullptr));
    if (!reply) return;
    // A negative length is clamped to zero, which gives an empty span; blend_cursor then skips
    // every pixel through its bounds check.
    const int count = xcb_xfixes_get_cursor_image_cursor_image_length(reply.get());
    CursorImage cursor{reply->x,
                       reply->y,
                       reply->width,
                       reply->height,
                       reply->xhot,
                       reply->yhot,
                       {xcb_xfixes_get_cursor_image_cursor_image(reply.get()),
                        static_cast<std::size_t>(std::max(count, 0))}};
    blend_cursor(frame, cursor);
}

// Blue, green, red and, with four bytes per pixel, one unused byte: three
// bytes when the data is shorter than four per pixel; none when it is too
// short even for that (a 16-bit screen).
std::optional<PackedLayout> root_pixel_layout(std::size_t bytes, std::uint32_t width,
                                              std::uint32_t rows) {
    // The product is taken in 64 bits so width * rows * 4 cannot wrap for large screens.
    const std::uint64_t pixels = static_cast<std::uint64_t>(width) * rows;
    // For a strip 100 wide and 10 rows: 4000 bytes or more means 4 bytes per pixel, 3000 to 3999
    // means 3, and fewer returns none.
    const std::uint32_t bytes_per_pixel = bytes < pixels * 4 ? 3 : 4;
    if (bytes < pixels * bytes_per_pixel) return std::nullopt;
    return PackedLayout{bytes_per_pixel, 2, 1, 0, std::nullopt};
}

// The shared segment holds two strips of rows: while one is converted the
// server fills the other. A segment as large as the screen would take one
// request, but every one of its pages would then be faulted in anew on each
// capture, by the server and by us; on virtual machines those faults cost
// several times the copy itself. Two small strips stay mapped throughout.
constexpr std::size_t kStripBytes = 256 * 1024;

}  // namespace

// The data must hold at least width * height * 3 bytes, otherwise the result is Unsupported rather
// than a partial image.
std::variant<RgbaImage, CaptureFailure> convert_root_image(std::span<const std::uint8_t> data,
                                                           std::uint32_t width,
                                                           std::uint32_t height) {
    const auto layout = root_pixel_layout(data.size(), width, height);
    if (!layout) return CaptureFailure::Unsupported;
    return convert_packed_to_rgba(data, width, height, *layout);
}

// The top-left corner is the pointer position minus the hot spot. With the pointer at (5, 5) and
// the hot spot at (10, 10), left is -5, so the first five columns fall off the frame and are
// skipped.
void blend_cursor(RgbaImage& frame, const CursorImage& cursor) {
    if (cursor.width == 0 || cursor.height == 0) return;
    const std::int64_t left = std::int64_t{cursor.x} - cursor.xhot;
    const std::int64_t top = std::int64_t{cursor.y} - cursor.yhot;
    for (std::uint32_t r = 0; r < cursor.height; ++r) {
        const std::int64_t py = top + r;
        if (py < 0 || py >= frame.height) continue;
        for (std::uint32_t c = 0; c < cursor.width; ++c) {
            const std::int64_t px = left + c;
            if (px < 0 || px >= frame.width) continue;
            const std::size_t index = static_cast<std::size_t>(r) * cursor.width + c;
            // Guards against a cursor image shorter than width * height, including the empty span
            // from a failed length.
            if (index >= cursor.argb.size()) continue;
            const std::uint32_t argb = cursor.argb[index];
            const std::uint32_t a = argb >> 24;
            // Fully transparent pixels are skipped, which also leaves the frame bytes exactly as
            // captured there.
            if (a == 0) continue;
            std::uint8_t* d =
                frame.pixel(static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(py));
            // ARGB keeps red in bits 16 to 23, so source lines up with the frame's red, green and
            // blue bytes.
            const std::uint32_t source[3] = {(argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF};
            for (int k = 0; k < 3; ++k) {
                // The colour is premultiplied: only the frame is scaled.
                d[k] = static_cast<std::uint8_t>(
                    std::min<std::uint32_t>(d[k] * (255 - a) / 255 + source[k], 255));
            }
        }
    }
}

// Returns none when shared memory is unavailable or a strip reply fails, and the caller then tries
// GetImage; an unreadable pixel layout is returned as Unsupported and does not fall back.
std::optional<std::variant<RgbaImage, CaptureFailure>> fetch_root_rgba_shm(
    xcb_connection_t* connection, xcb_window_t root, std::uint16_t width, std::uint16_t height) {
    // A zero dimension returns none, which sends the caller to the plain request path.
    if (width == 0 || height == 0) return std::nullopt;
    // Four bytes per pixel is the most a ZPixmap of the root's depth can take.
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
    // For width 1920, a row is 7680 bytes and 262144 / 7680 gives 34 rows, so a strip takes 261120
    // bytes and the segment takes twice that. The clamp keeps at least one row on very wide
    // screens and at most the screen height on short ones.
    const std::uint32_t strip_rows =
        static_cast<std::uint32_t>(std::clamp<std::size_t>(kStripBytes / row_bytes, 1, height));
    const std::size_t strip_bytes = row_bytes * strip_rows;
    std::optional<X11SharedMemory> shared =
        X11SharedMemory::attach(connection, 2 * strip_bytes, X11SharedMemory::Writer::Server);
    if (!shared) return std::nullopt;
    const std::uint8_t* strips = shared->data();
    const std::uint32_t segment = shared->segment();

    // Rounds up: 1080 rows in strips of 34 makes 32 strips, and the last has 1080 - 31 * 34 = 26
    // rows, which rows_of returns.
    const std::uint32_t strip_count = (height + strip_rows - 1) / strip_rows;
    auto rows_of = [&](std::uint32_t strip) {
        return std::min(strip_rows, height - strip * strip_rows);
    };
    // Strip parity picks the half: even strips land at offset 0 and odd strips at strip_bytes.
    auto request = [&](std::uint32_t strip) {
        return xcb_shm_get_image(connection, root, 0, static_cast<std::int16_t>(strip * strip_rows),
                                 width, static_cast<std::uint16_t>(rows_of(strip)), 0xFFFFFFFF,
                                 XCB_IMAGE_FORMAT_Z_PIXMAP, segment,
                                 static_cast<std::uint32_t>((strip % 2) * strip_bytes));
    };

    // Stays empty unless the last strip is converted or the layout is rejected, so a broken reply
    // loop yields none.
    std::optional<std::variant<RgbaImage, CaptureFailure>> result;
    RgbaImage frame = allocate_rgba_image(width, height);
    // Only strip 0 is requested up front. Strip N + 2 is not requested until reply N + 1 has
    // arrived, which happens after strip N was converted, so the server never writes the half
    // being read.
    xcb_shm_get_image_cookie_t pending = request(0);
    for (std::uint32_t strip = 0; strip < strip_count; ++strip) {
        ReplyPtr<xcb_shm_get_image_reply_t> reply(
            xcb_shm_get_image_reply(connection, pending, nullptr));
        if (!reply) break;
        const std::uint32_t rows = rows_of(strip);
        // The reported size is capped at one half, so an oversized reply cannot make the layout
        // check count bytes from the other half.
        const auto layout =
            root_pixel_layout(std::min<std::size_t>(reply->size, strip_bytes), width, rows);
        if (!layout) {
            result = CaptureFailure::Unsupported;
            break;
        }
        // The next strip goes into the other half while this one is read.
        if (strip + 1 < strip_count) {
            // The flush sends the request now instead of leaving it buffered until the next reply
            // wait; without it the server would not fill the strip during conversion.
            pending = request(strip + 1);
            xcb_flush(connection);
        }
        // Rows land in the frame starting at row strip * strip_rows, so the strips fill the frame
        // top to bottom.
        convert_packed_rows(strips + (strip % 2) * strip_bytes, width, rows, *layout,
                            frame.pixel(0, strip * strip_rows));
        // The frame is moved out only after the last strip, because earlier iterations still write
        // into it.
        if (strip + 1 == strip_count) result = std::move(frame);
    }
    return result;
}

// The whole screen arrives in one reply over the socket. The reply is kept in the RootImage next
// to the span, so the bytes stay valid as long as the RootImage does; it is released with
// FreeDeleter.
std::optional<RootImage> fetch_root_image_get_image(xcb_connection_t* connection, xcb_window_t root,
                                                    std::uint16_t width, std::uint16_t height) {
    std::shared_ptr<xcb_get_image_reply_t> reply(
        xcb_get_image_reply(connection,
                            xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root, 0, 0, width,
                                          height, 0xFFFFFFFF),
                            nullptr),
        FreeDeleter{});
    if (!reply) return std::nullopt;
    const int length = xcb_get_image_data_length(reply.get());
    if (length < 0) return std::nullopt;
    return RootImage{{xcb_get_image_data(reply.get()), static_cast<std::size_t>(length)}, reply};
}

namespace {

// Order: shared memory first; none from it leads to GetImage, and its Unsupported is passed on
// directly. When both routes give nothing, the result is NoSession.
std::variant<RgbaImage, CaptureFailure> fetch_and_convert_root_image(xcb_connection_t* connection,
                                                                     xcb_window_t root,
                                                                     std::uint16_t width,
                                                                     std::uint16_t height) {
    // Shared memory spares copying the whole frame through the socket; a
    // server that cannot share (remote, no MIT-SHM) gets the plain request.
    if (auto shared = fetch_root_rgba_shm(connection, root, width, height)) {
        return std::move(*shared);
    }
    if (auto copied = fetch_root_image_get_image(connection, root, width, height)) {
        return convert_root_image(copied->bytes, width, height);
    }
    return CaptureFailure::NoSession;
}

}  // namespace

CaptureOutcome capture_x11_screen(const CaptureOptions& options) {
    // DISPLAY only has to be set; an empty value still proceeds to the connect attempts.
    if (!environment_value("DISPLAY")) return CaptureFailure::NoSession;

    int number = 0;
    std::optional<Connection> connection;
    std::string last_error;
    // Pauses of 40, 80 and 120 ms come before the second, third and fourth tries, so at most 240
    // ms is spent sleeping.
    constexpr std::chrono::milliseconds kPauses[] = {std::chrono::milliseconds(40),
                                                     std::chrono::milliseconds(80),
                                                     std::chrono::milliseconds(120)};
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        if (attempt > 0) sleep_fully(kPauses[attempt - 1]);
        auto result = connect_once(number);
        if (auto* ok = std::get_if<Connection>(&result)) {
            connection = std::move(*ok);
            break;
        }
        // Only the last failure's text is kept for the message below.
        last_error = std::get<std::string>(result);
    }
    if (!connection) {
        std::fprintf(stderr, "Vindara: could not reach the X server after %d attempts: %s\n",
                     kConnectAttempts, last_error.c_str());
        return CaptureFailure::NoSession;
    }
    xcb_connection_t* c = connection->get();
    xcb_screen_t* screen = screen_of(c, number);
    // The screen lookup is not retried; an unknown screen number ends the capture.
    if (screen == nullptr) return CaptureFailure::NoSession;
    const std::uint16_t width = screen->width_in_pixels;
    const std::uint16_t height = screen->height_in_pixels;

    auto converted = fetch_and_convert_root_image(c, screen->root, width, height);
    if (auto* failure = std::get_if<CaptureFailure>(&converted)) return *failure;
    RgbaImage frame = std::move(std::get<RgbaImage>(converted));
    // The cursor is blended after conversion, straight onto the RGBA pixels.
    if (options.include_cursor) draw_cursor(c, frame);
    return whole_screen_image(std::move(frame), 1.0);
}

// All three requests are sent before any reply is awaited, so they share one round trip. Windows
// that are not viewable, or that have zero width or height, give none. If the translation fails,
// the geometry's own x and y are used.
std::optional<WindowInfo> read_window_info(xcb_connection_t* connection, xcb_window_t root,
                                           xcb_window_t window) {
    const auto geometry_cookie = xcb_get_geometry(connection, window);
    const auto attributes_cookie = xcb_get_window_attributes(connection, window);
    const auto translate_cookie = xcb_translate_coordinates(connection, window, root, 0, 0);
    ReplyPtr<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection, geometry_cookie, nullptr));
    ReplyPtr<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(connection, attributes_cookie, nullptr));
    ReplyPtr<xcb_translate_coordinates_reply_t> translated(
        xcb_translate_coordinates_reply(connection, translate_cookie, nullptr));
    if (!geometry || !attributes) return std::nullopt;
    // A window counts as viewable only when it and all its ancestors are mapped.
    if (attributes->map_state != XCB_MAP_STATE_VIEWABLE) return std::nullopt;
    double x = geometry->x;
    double y = geometry->y;
    if (translated) {
        x = translated->dst_x;
        y = translated->dst_y;
    }
    if (geometry->width == 0 || geometry->height == 0) return std::nullopt;
    return WindowInfo{
        read_wm_class_instance(connection, window),
        {x, y, static_cast<double>(geometry->width), static_cast<double>(geometry->height)},
        window};
}

// WM_CLASS holds the instance and then the class, each ended by a NUL, so "term\0Term\0" gives
// "term". Bytes that are not valid UTF-8 are replaced by g_utf8_make_valid.
std::string decode_wm_class_instance(std::span<const std::uint8_t> value) {
    const auto nul = std::find(value.begin(), value.end(), std::uint8_t{0});
    std::string raw(value.begin(), nul);
    if (raw.empty()) return {};
    auto valid = GCharPtr::adopt(g_utf8_make_valid(raw.data(), static_cast<gssize>(raw.size())));
    return valid.get();
}

// Reads at most 128 32-bit units, which is 512 bytes, of type STRING. A missing property or one of
// another type gives an empty string.
std::string read_wm_class_instance(xcb_connection_t* connection, xcb_window_t window) {
    ReplyPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 128),
        nullptr));
    if (!reply) return {};
    const int length = xcb_get_property_value_length(reply.get());
    if (length <= 0) return {};
    return decode_wm_class_instance(
        {static_cast<const std::uint8_t*>(xcb_get_property_value(reply.get())),
         static_cast<std::size_t>(length)});
}

// Reads the first 32-bit value of _NET_ACTIVE_WINDOW on the root; a value of 0 means no window is
// active.
std::optional<WindowInfo> find_active_window() {
    auto session = open_session();
    if (!session) return std::nullopt;
    xcb_connection_t* c = session->connection.get();
    const xcb_atom_t atom = intern_atom(c, "_NET_ACTIVE_WINDOW");
    if (atom == XCB_ATOM_NONE) return std::nullopt;
    ReplyPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, session->screen->root, atom, XCB_ATOM_WINDOW, 0, 1), nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) {
        return std::nullopt;
    }
    std::uint32_t window = 0;
    // memcpy copies the value without assuming the reply buffer is aligned for a 32-bit read.
    std::memcpy(&window, xcb_get_property_value(reply.get()), 4);
    if (window == 0) return std::nullopt;
    return read_window_info(c, session->screen->root, window);
}

// Drops windows whose top-left lies at 8192 or beyond on either axis, windows narrower or shorter
// than 2, and the kwin_wayland instance. It then orders by area, largest first, so 800 x 600
// (480000) comes before 1000 x 400 (400000). The stable sort keeps QueryTree's bottom-to-top
// stacking order among equal areas.
std::vector<WindowInfo> rank_capture_windows(std::vector<WindowInfo> windows) {
    std::erase_if(windows, [](const WindowInfo& w) {
        return !(w.rect.x < 8192 && w.rect.y < 8192 && w.rect.width >= 2 && w.rect.height >= 2) ||
               w.wm_class_instance == "kwin_wayland";
    });
    std::stable_sort(windows.begin(), windows.end(), [](const WindowInfo& a, const WindowInfo& b) {
        return a.rect.width * a.rect.height > b.rect.width * b.rect.height;
    });
    return windows;
}

// Only direct children of the root are examined; each one costs its own requests in
// read_window_info and read_wm_class_instance.
std::vector<WindowInfo> find_largest_window() {
    auto session = open_session();
    if (!session) return {};
    xcb_connection_t* c = session->connection.get();
    const xcb_window_t root = session->screen->root;
    ReplyPtr<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    if (!tree) return {};
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    std::vector<WindowInfo> windows;
    for (int i = 0; i < count; ++i) {
        if (auto info = read_window_info(c, root, children[i])) windows.push_back(std::move(*info));
    }
    return rank_capture_windows(std::move(windows));
}

// _NET_FRAME_EXTENTS lists left, right, top, bottom. Rect (100, 100, 800, 600) with extents 2, 2,
// 30, 2 becomes (98, 70, 804, 632). Fewer than four values, or all zeros, return the rect
// unchanged.
LogicalRect grow_by_frame_extents(const LogicalRect& rect, std::span<const std::uint32_t> extents) {
    if (extents.size() < 4) return rect;
    const double left = extents[0], right = extents[1], top = extents[2], bottom = extents[3];
    if (left == 0 && right == 0 && top == 0 && bottom == 0) return rect;
    return {rect.x - left, rect.y - top, rect.width + left + right, rect.height + top + bottom};
}

// Opens a fresh connection with one attempt; any failure along the way falls back to the window's
// own rect rather than failing.
LogicalRect window_capture_rect(const WindowInfo& window, bool include_frame) {
    if (!include_frame) return window.rect;
    int number = 0;
    auto attempt = connect_once(number);
    auto* connection = std::get_if<Connection>(&attempt);
    if (connection == nullptr) return window.rect;
    xcb_connection_t* c = connection->get();
    const xcb_atom_t atom = intern_atom(c, "_NET_FRAME_EXTENTS");
    if (atom == XCB_ATOM_NONE) return window.rect;
    ReplyPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window.window, atom, XCB_ATOM_CARDINAL, 0, 4), nullptr));
    // 16 bytes is four 32-bit values, the minimum grow_by_frame_extents needs.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 16) {
        return window.rect;
    }
    std::uint32_t extents[4];
    std::memcpy(extents, xcb_get_property_value(reply.get()), sizeof extents);
    return grow_by_frame_extents(window.rect, extents);
}

std::vector<RandrMonitor> list_randr_monitors() {
    auto session = open_session();
    if (!session) return {};
    xcb_connection_t* c = session->connection.get();
    std::vector<RandrMonitor> monitors;
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_randr_id);
    if (extension != nullptr && extension->present) {
        ReplyPtr<xcb_randr_get_monitors_reply_t> reply(xcb_randr_get_monitors_reply(
            c, xcb_randr_get_monitors(c, session->screen->root, 1), nullptr));
        if (reply) {
            std::int32_t id = 1;
            for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
                 xcb_randr_monitor_info_next(&it), ++id) {
                const xcb_randr_monitor_info_t* m = it.data;
                monitors.push_back(
                    RandrMonitor{"randr-" + std::to_string(m->name),
                                 {static_cast<double>(m->x), static_cast<double>(m->y),
                                  static_cast<double>(m->width), static_cast<double>(m->height)},
                                 1.0,
                                 id,
                                 m->primary != 0});
            }
        }
    }
    // Without RandR, or with no monitors reported, the whole root becomes a single primary monitor
    // with id 0.
    if (monitors.empty()) {
        return {RandrMonitor{"screen-0",
                             {0, 0, static_cast<double>(session->screen->width_in_pixels),
                              static_cast<double>(session->screen->height_in_pixels)},
                             1.0,
                             0,
                             true}};
    }
    // When no monitor is flagged primary, the first one is marked, so the list always has at least
    // one primary.
    if (std::none_of(monitors.begin(), monitors.end(),
                     [](const RandrMonitor& m) { return m.primary; })) {
        monitors.front().primary = true;
    }
    return monitors;
}

std::vector<RandrMonitor> list_capture_displays() {
    // Returns nothing on Wayland even when DISPLAY is also set, and nothing when DISPLAY is unset.
    if (environment_value("WAYLAND_DISPLAY") || !environment_value("DISPLAY")) return {};
    return list_randr_monitors();
}

}  // namespace vindara
