#pragma once
// The rules of the region selection, apart from any widget: how a drag makes
// a rectangle, which edge band a point falls in, how a handle drag reshapes
// the rectangle, where the handles sit, how the selection maps onto the frozen
// frame across monitors, and the texts the overlay shows and prints.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_types.h"
#include "utilities/geometry.h"
#include "utilities/handle_zones.h"

namespace vindara {

struct SelectionPoint {
    double x = 0;
    double y = 0;
    bool operator==(const SelectionPoint&) const = default;
};

struct SelectionState {
    bool active = false;  // false until the first press
    SelectionPoint start;
    std::optional<SelectionPoint> end;  // set by every press
};

// Below this in either direction a selection is no capture.
inline constexpr double kMinimumSelection = 2.0;

// The normalised selection of an active state with an end; (0, 0, 0, 0)
// otherwise.
LogicalRect normalized_selection(const SelectionState& state);

// The zone of the state's selection, only when that selection can be resized
// (active, with an end, at least 1 x 1).
std::optional<HandleZone> resizable_zone_at(const SelectionState& state, double x, double y);

// Drags the handle of `zone` to (x, y). Past the opposite edge the rectangle
// flips; a result that is not finite leaves the state as it was.
void apply_handle_rule(SelectionState& state, HandleZone zone, double x, double y);

// The pointer and key rules of the overlay, fed plain events.
struct SelectionInput {
    SelectionState state;
    std::optional<HandleZone> handle_drag;
};

void selection_pressed(SelectionInput& input, double x, double y);
void selection_moved(SelectionInput& input, double x, double y);

// What a release or a key asks of the overlay.
struct SelectionDecision {
    enum class Kind : std::uint8_t { None, Finish, Cancel } kind = Kind::None;
    LogicalRect selection;  // for Finish
    bool operator==(const SelectionDecision&) const = default;
};

// Every release decides: a selection of at least 2 x 2 finishes, anything
// else cancels.
SelectionDecision selection_released(SelectionInput& input, double x, double y);

enum class OverlayKey : std::uint8_t { Escape, Confirm, Other };

// `handled` tells whether the key stops at the overlay: Escape and the
// confirm keys always do, even when they change nothing.
struct KeyDecision {
    SelectionDecision decision;
    bool handled = false;
};
KeyDecision selection_key_pressed(const SelectionInput& input, OverlayKey key);

// Whether a monitor rectangle covers the same desktop area as the capture
// rectangle: same origin within 1% of its larger side, the capture at least
// 99% of its size, and the same ratio on both axes within 1%.
bool geometry_matches_capture(const LogicalRect& geometry, const LogicalRect& capture);

struct SelectionMapping {
    LogicalRect frame_rect;    // in the frame's logical coordinates
    LogicalRect overlay_rect;  // clamped to the window, window coordinates
    LogicalRect window_rect;   // (0, 0, window width, window height)
    double scale = 1.0;        // display scale x mapping factor
    bool operator==(const SelectionMapping&) const = default;
};

// `monitor_union` is the bounding box of all monitors, `window_monitor` the
// monitor under the overlay; either may be unknown.
SelectionMapping map_selection_to_frame(const LogicalRect& selection, const LogicalRect& capture,
                                        const std::optional<LogicalRect>& monitor_union,
                                        const std::optional<LogicalRect>& window_monitor,
                                        double display_scale);

// How the frozen frame is painted into a widget of W x H pixels: scaled by
// 1 / scale after translating by (tx, ty), sharp when that is a 1:1 copy.
struct FramePlacement {
    double scale = 1.0;
    double tx = 0;
    double ty = 0;
    bool nearest = true;
    bool operator==(const FramePlacement&) const = default;
};

struct FramePlacementInput {
    LogicalRect capture;
    double display_scale = 1.0;
    std::optional<LogicalRect> monitor_union;
    std::optional<LogicalRect> window_monitor;
    double widget_width = 0;
    double widget_height = 0;
    double surface_width = 0;
    double surface_height = 0;
    int widget_scale_factor = 1;
};

// None when the frame is not to be painted: the monitors are unknown, or do
// not cover the captured area, so the frame would land in the wrong place.
std::optional<FramePlacement> place_frame(const FramePlacementInput& input);

// "200 × 100": each side rounded, halves away from zero.
std::string selection_size_label(double width, double height);

// Shortest text that reads back as the same double, without exponent and
// without a fraction when whole: "1920", "1.25".
std::string format_overlay_number(double value);

// The line the overlay prints once it has been laid out.
std::string overlay_geometry_line(const LogicalRect& capture, double display_scale,
                                  int widget_width, int widget_height,
                                  const std::optional<PixelBox>& monitor);

// A window size from a logical length: clamped to the signed 32-bit range,
// NaN giving 0.
int clamp_to_int32(double value);

}  // namespace vindara
