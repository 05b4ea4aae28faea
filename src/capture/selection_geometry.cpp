/*
 * Keeps the region selection's rules apart from any widget. A press either starts a fresh drag or
 * grabs a handle zone; moves then update the end point or reshape through apply_handle_rule; a
 * release always ends in Finish or Cancel. SelectionInput carries the state and the handle being
 * dragged from one call to the next, so a press must come before the moves it governs.
 * map_selection_to_frame and place_frame both trust the monitor union only when
 * geometry_matches_capture says it lines up with the capture, and then scale by capture width over
 * union width. The rest formats the texts the overlay shows and prints.
 */
#include "capture/selection_geometry.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace vindara {

namespace {

bool has_extent(const LogicalRect& rect, double minimum) {
    return rect.width >= minimum && rect.height >= minimum;
}

SelectionDecision finish_or_cancel(const LogicalRect& selection) {
    // Under kMinimumSelection on either side cancels: a 1.9 x 50 selection cancels.
    if (has_extent(selection, kMinimumSelection))
        return {SelectionDecision::Kind::Finish, selection};
    return {SelectionDecision::Kind::Cancel, {}};
}

}  // namespace

LogicalRect normalized_selection(const SelectionState& state) {
    if (!state.active || !state.end) return {};
    const SelectionPoint& a = state.start;
    const SelectionPoint& b = *state.end;
    // Start (100, 50) and end (40, 80) give (40, 50, 60, 30), whichever way the drag went.
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(a.x - b.x), std::fabs(a.y - b.y)};
}

std::optional<HandleZone> resizable_zone_at(const SelectionState& state, double x, double y) {
    if (!state.active || !state.end) return std::nullopt;
    return zone_at(normalized_selection(state), x, y);
}

void apply_handle_rule(SelectionState& state, HandleZone zone, double x, double y) {
    // Works from the normalised rectangle, so each zone refers to the visual corner or edge.
    LogicalRect current = normalized_selection(state);
    const double left = current.x, top = current.y;
    const double right = current.x + current.width, bottom = current.y + current.height;
    SelectionPoint first, second;
    // Each case moves the dragged edges to the pointer and keeps the opposite ones. TopLeft on
    // (10, 10, 100, 50) dragged to (150, 20) gives first (150, 20) and second (110, 60), so the
    // result is (110, 20, 40, 40): flipped past the right edge.
    switch (zone) {
        case HandleZone::TopLeft:
            first = {x, y}, second = {right, bottom};
            break;
        case HandleZone::Top:
            first = {left, y}, second = {right, bottom};
            break;
        case HandleZone::TopRight:
            first = {left, y}, second = {x, bottom};
            break;
        case HandleZone::Left:
            first = {x, top}, second = {right, bottom};
            break;
        case HandleZone::Right:
            first = {left, top}, second = {x, bottom};
            break;
        case HandleZone::BottomLeft:
            first = {x, top}, second = {right, y};
            break;
        case HandleZone::Bottom:
            first = {left, top}, second = {right, y};
            break;
        case HandleZone::BottomRight:
            first = {left, top}, second = {x, y};
            break;
    }
    const double new_left = std::min(first.x, second.x);
    const double new_top = std::min(first.y, second.y);
    const double width = std::fabs(first.x - second.x);
    const double height = std::fabs(first.y - second.y);
    if (std::isinf(new_left) || std::isinf(new_top) || std::isinf(width) || std::isinf(height))
        return;
    state.active = true;
    state.start = {new_left, new_top};
    // Stored already normalised, with start at the top left.
    state.end = SelectionPoint{new_left + width, new_top + height};
}

void selection_pressed(SelectionInput& input, double x, double y) {
    // A press in a zone keeps the selection and starts a handle drag.
    if (auto zone = resizable_zone_at(input.state, x, y)) {
        input.handle_drag = zone;
        return;
    }
    // Otherwise a new selection starts, collapsed at the press point.
    input.handle_drag.reset();
    input.state.active = true;
    input.state.start = {x, y};
    input.state.end = SelectionPoint{x, y};
}

void selection_moved(SelectionInput& input, double x, double y) {
    if (input.handle_drag) {
        apply_handle_rule(input.state, *input.handle_drag, x, y);
        return;
    }
    // Moves before any press change nothing.
    if (input.state.active) input.state.end = SelectionPoint{x, y};
}

SelectionDecision selection_released(SelectionInput& input, double x, double y) {
    // The release applies the same rule as a move, so the final pointer position counts even
    // without a last motion event.
    if (input.handle_drag)
        apply_handle_rule(input.state, *input.handle_drag, x, y);
    else if (input.state.active)
        input.state.end = SelectionPoint{x, y};
    // Cleared so the next press decides anew.
    input.handle_drag.reset();
    return finish_or_cancel(normalized_selection(input.state));
}

KeyDecision selection_key_pressed(const SelectionInput& input, OverlayKey key) {
    switch (key) {
        case OverlayKey::Escape:
            return {{SelectionDecision::Kind::Cancel, {}}, true};
        case OverlayKey::Confirm: {
            LogicalRect selection = normalized_selection(input.state);
            if (input.state.active && input.state.end && has_extent(selection, kMinimumSelection))
                return {{SelectionDecision::Kind::Finish, selection}, true};
            // Confirm with no valid selection decides nothing, yet still stops the key.
            return {{}, true};
        }
        case OverlayKey::Other:
            break;
    }
    return {{}, false};
}

bool geometry_matches_capture(const LogicalRect& u, const LogicalRect& c) {
    // Written negated so NaN sizes fail.
    if (!(u.width >= 1 && u.height >= 1 && c.width >= 1 && c.height >= 1)) return false;
    // Measured against u's larger side: a 3840 x 1080 union allows 38.4.
    const double tolerance = 0.01 * std::max(u.width, u.height);
    if (!(std::fabs(c.x - u.x) <= tolerance && std::fabs(c.y - u.y) <= tolerance)) return false;
    const double rx = c.width / u.width;
    const double ry = c.height / u.height;
    // The capture may be larger than the geometry, as on a scaled display where both ratios are 2.
    if (!(rx >= 0.99 && ry >= 0.99)) return false;
    // Relative gap between the axes: rx 2 and ry 1.98 give 0.01, which still matches.
    return std::fabs(rx - ry) / std::max(rx, ry) <= 0.01;
}

SelectionMapping map_selection_to_frame(const LogicalRect& selection, const LogicalRect& capture,
                                        const std::optional<LogicalRect>& monitor_union,
                                        const std::optional<LogicalRect>& window_monitor,
                                        double display_scale) {
    // Window bounds are the capture size, at least 1 x 1, unless the window's monitor is known and
    // at least 1 x 1.
    LogicalRect bounds{0, 0, std::max(capture.width, 1.0), std::max(capture.height, 1.0)};
    if (window_monitor && window_monitor->width >= 1 && window_monitor->height >= 1)
        bounds = *window_monitor;

    double factor = 1.0, ox = 0, oy = 0;
    // Without a matching union the mapping is the identity, with origin (0, 0).
    if (monitor_union && geometry_matches_capture(*monitor_union, capture)) {
        factor = capture.width / monitor_union->width;
        ox = monitor_union->x;
        oy = monitor_union->y;
    }

    // Clamps the selection to the window: low edges to 0, high edges to the bounds' size.
    const double x0 = std::max(selection.x, 0.0);
    const double y0 = std::max(selection.y, 0.0);
    const double x1 = std::min(selection.x + selection.width, bounds.width);
    const double y1 = std::min(selection.y + selection.height, bounds.height);
    const double ow = std::max(x1 - x0, 0.0);
    const double oh = std::max(y1 - y0, 0.0);

    SelectionMapping mapping;
    // Window position plus the monitor origin gives the desktop position; relative to the union,
    // times factor, plus the capture origin. With the monitor at x 1920, selection x 100, union x
    // 0, factor 2 and capture x 0, the result is 4040.
    mapping.frame_rect = {capture.x + (bounds.x + x0 - ox) * factor,
                          capture.y + (bounds.y + y0 - oy) * factor, ow * factor, oh * factor};
    mapping.overlay_rect = {x0, y0, ow, oh};
    mapping.window_rect = {0, 0, bounds.width, bounds.height};
    // The floor keeps the scale positive for a zero or negative display scale.
    mapping.scale = std::max(display_scale, 0.0001) * factor;
    return mapping;
}

std::optional<FramePlacement> place_frame(const FramePlacementInput& in) {
    if (!in.monitor_union || !in.window_monitor) return std::nullopt;
    if (!geometry_matches_capture(*in.monitor_union, in.capture)) return std::nullopt;
    const LogicalRect& u = *in.monitor_union;
    const LogicalRect& m = *in.window_monitor;

    FramePlacement placement;
    // When the window's monitor alone matches the capture, the scale is frame pixels per widget
    // pixel, the smaller of the two axes.
    if (geometry_matches_capture(m, in.capture)) {
        if (!(in.widget_width > 0 && in.widget_height > 0 && in.surface_width > 0 &&
              in.surface_height > 0))
            return std::nullopt;
        placement.scale =
            std::min(in.surface_width / in.widget_width, in.surface_height / in.widget_height);
        placement.tx = -m.x;
        placement.ty = -m.y;
    } else {
        // Otherwise the frame spans the union; tx and ty shift the union's origin into the
        // monitor's coordinates.
        placement.scale = in.display_scale * (in.capture.width / u.width);
        placement.tx = u.x - m.x;
        placement.ty = u.y - m.y;
    }
    // Negated so NaN fails as well as zero.
    if (!(placement.scale > 0)) return std::nullopt;
    // d is 0 when the scale equals the widget scale factor. Nearest is chosen when the error over
    // the whole surface stays under a pixel. Scale 2 with factor 2 gives d = 0, so nearest; scale
    // 1.5 with factor 2 gives d ≈ 0.33, which on a 3000-wide surface makes 1000, so not.
    const double d = std::max(in.widget_scale_factor, 1) / placement.scale - 1;
    placement.nearest = std::fabs(in.surface_width * d) < 1 && std::fabs(in.surface_height * d) < 1;
    return placement;
}

std::string selection_size_label(double width, double height) {
    // lround rounds halves away from zero, as the label wants.
    return std::to_string(std::lround(width)) + " \u00d7 " + std::to_string(std::lround(height));
}

std::string format_overlay_number(double value) {
    // NaN and infinity are spelt out before to_chars.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Fixed notation without a precision is the shortest text that reads back
    // as the same value.
    char buffer[400];
    auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    // A failed conversion prints as NaN.
    if (error != std::errc()) return "NaN";
    return std::string(buffer, end);
}

std::string overlay_geometry_line(const LogicalRect& capture, double display_scale,
                                  int widget_width, int widget_height,
                                  const std::optional<PixelBox>& monitor) {
    std::string line = "Vindara: capture overlay frame=" + format_overlay_number(capture.width) +
                       "x" + format_overlay_number(capture.height) +
                       " scale=" + format_overlay_number(display_scale) +
                       " window=" + std::to_string(widget_width) + "x" +
                       std::to_string(widget_height) + " monitor=";
    if (monitor) {
        line += "Some(Rectangle { x: " + std::to_string(monitor->x) +
                ", y: " + std::to_string(monitor->y) +
                ", width: " + std::to_string(monitor->width) +
                ", height: " + std::to_string(monitor->height) + " })";
    } else {
        line += "None";
    }
    // Ends with a newline; the caller writes the line as is.
    line += "\n";
    return line;
}

int clamp_to_int32(double value) {
    // NaN maps to 0. Other values, infinities included, are clamped before the cast: 1e12 gives
    // 2147483647.
    if (std::isnan(value)) return 0;
    constexpr double lo = std::numeric_limits<int>::min();
    constexpr double hi = std::numeric_limits<int>::max();
    return static_cast<int>(std::clamp(value, lo, hi));
}

}  // namespace vindara
