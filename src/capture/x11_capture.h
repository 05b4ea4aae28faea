#pragma once
// Everything asked of an X server: the root window's image with the pointer
// drawn in, the active or largest window, frame extents and the monitors.
// Every call opens its own connection and closes it before returning, so any
// thread may call.

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "capture/capture_types.h"

namespace vindara {

struct WindowInfo {
    std::string wm_class_instance;  // empty when WM_CLASS is missing
    LogicalRect rect;               // root coordinates, size without border
    std::uint32_t window = 0;
    bool operator==(const WindowInfo&) const = default;
};

struct RandrMonitor {
    std::string name;  // "randr-{atom}" or "screen-0" for the fallback entry
    LogicalRect rect;  // root coordinates
    double scale = 1.0;
    std::int32_t id = 0;  // position in the RandR list from 1; 0 for the fallback
    bool primary = false;
    bool operator==(const RandrMonitor&) const = default;
};

// The X11 route of a whole-screen capture: NoSession without DISPLAY, without
// a reachable server (after four attempts and one diagnostic line) or when
// the image request fails; Unsupported when the image is too short for its
// size. Draws the pointer when the options ask for it.
CaptureOutcome capture_x11_screen(const CaptureOptions& options);

std::optional<WindowInfo> find_active_window();
// Largest area first; empty when nothing qualifies or no server answers.
std::vector<WindowInfo> find_largest_window();
std::optional<WindowInfo> read_window_info(xcb_connection_t* connection, xcb_window_t root,
                                           xcb_window_t window);
std::string read_wm_class_instance(xcb_connection_t* connection, xcb_window_t window);
// The window's rectangle, grown by its _NET_FRAME_EXTENTS when asked.
LogicalRect window_capture_rect(const WindowInfo& window, bool include_frame);

std::vector<RandrMonitor> list_randr_monitors();
// Empty on Wayland, where displays cannot be told apart.
std::vector<RandrMonitor> list_capture_displays();

// ---- The pure steps, exposed for tests ------------------------------------

// Root image bytes (blue, green, red[, unused]) → opaque RGBA. Three bytes per
// pixel when the data is shorter than four per pixel; too short even for
// that: Unsupported.
std::variant<RgbaImage, CaptureFailure> convert_root_image(std::span<const std::uint8_t> data,
                                                           std::uint32_t width,
                                                           std::uint32_t height);

struct CursorImage {
    std::int16_t x = 0;  // pointer position
    std::int16_t y = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t xhot = 0;
    std::uint16_t yhot = 0;
    std::span<const std::uint32_t> argb;  // premultiplied, row by row
};

// Draws the cursor into an opaque frame, clipped at the frame's edges.
void blend_cursor(RgbaImage& frame, const CursorImage& cursor);

// Windows that can be captured, largest first; equal areas keep their order.
std::vector<WindowInfo> rank_capture_windows(std::vector<WindowInfo> windows);

LogicalRect grow_by_frame_extents(const LogicalRect& rect, std::span<const std::uint32_t> extents);

std::string decode_wm_class_instance(std::span<const std::uint8_t> value);

// The two ways of fetching the root window's pixels; both give the same
// image. Shared memory is tried first: a small segment that the server fills
// a strip of rows at a time, each strip converted to opaque RGBA as it
// arrives. None when the server cannot share (remote connection, no MIT-SHM
// 1.2, a refused attach or request), and the plain request is taken instead;
// Unsupported when the pixels are not three or four bytes each.
std::optional<std::variant<RgbaImage, CaptureFailure>> fetch_root_rgba_shm(
    xcb_connection_t* connection, xcb_window_t root, std::uint16_t width, std::uint16_t height);

// The whole image in one reply, as the server sends it.
struct RootImage {
    std::span<const std::uint8_t> bytes;
    std::shared_ptr<const void> keep_alive;  // the reply
};
std::optional<RootImage> fetch_root_image_get_image(xcb_connection_t* connection, xcb_window_t root,
                                                    std::uint16_t width, std::uint16_t height);

}  // namespace vindara
