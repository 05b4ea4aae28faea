#pragma once
// The edges and corners of an inline editor's frame: which one lies under
// the pointer, the cursor it shows, the rectangle a drag of it gives, the
// block of the full capture a new frame cuts, and how the frame is painted.
// The frame is drawn and dragged by the inline editor; these are its rules.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "annotation/editor/window_layout.h"
#include "utilities/handle_zones.h"

namespace vindara {

// The frame's edges and corners are the selection overlay's, grown by half
// a handle.
using ResizeZone = HandleZone;

// The zone under (px, py) for the image rectangle; none away from the frame.
std::optional<ResizeZone> find_resize_zone(const std::optional<LogicalRect>& image, double px,
                                           double py);
// The cursor name shown over a zone ("default" for none).
std::string_view resize_zone_cursor(std::optional<ResizeZone> zone);
// The rectangle when `zone` of `start` is dragged to (px, py), turned over
// when an edge passes the opposite one and clamped to the bounds; none when
// a side would be shorter than 2.
std::optional<LogicalRect> dragged_frame_rect(const LogicalRect& start, ResizeZone zone, double px,
                                              double py, const LogicalRect& bounds);

// A drag of the frame, fed the gesture's events: begun on a zone, moved by
// offsets from where it began, ended with the final offset.
struct FrameDrag {
    LogicalRect start_rect;
    double start_x = 0;
    double start_y = 0;
    ResizeZone zone = ResizeZone::TopLeft;
};

struct FrameGesture {
    std::optional<FrameDrag> drag;  // none while idle
    // What the frame shows during a drag: the last valid dragged rectangle.
    std::optional<LogicalRect> preview;
};

// Starts a drag when (x, y) is on a zone of the image rectangle; the
// preview starts as the image rectangle. False (and idle) otherwise.
bool frame_drag_begin(FrameGesture& gesture, const std::optional<LogicalRect>& image, double x,
                      double y);
// Moves the preview to the dragged rectangle when that is valid (the zone's
// edges moved by the offset); true when the preview changed. Nothing while
// idle.
bool frame_drag_update(FrameGesture& gesture, double offset_x, double offset_y,
                       const LogicalRect& bounds);
// Ends a running drag: the rectangle to re-crop to (the dragged one, else
// the last preview), or none when it equals the start rectangle or no drag
// ran. The gesture is idle and without preview afterwards.
std::optional<LogicalRect> frame_drag_end(FrameGesture& gesture, double offset_x, double offset_y,
                                          const LogicalRect& bounds);

// The block of the full capture (`full_width` x `full_height` pixels) that
// the frame `next` (window units) covers, given that `image` shows `crop` at
// `scale` capture pixels per unit; whole pixels, inside the capture. None
// when it would be less than one pixel on a side.
std::optional<LogicalRect> frame_crop_rect(const LogicalRect& next, const LogicalRect& image,
                                           const LogicalRect& crop, double scale,
                                           std::uint32_t full_width, std::uint32_t full_height);

// Capture pixels per window unit for a full capture drawn over a widget of
// that size: the smaller ratio of the two sides, else `scale`.
double frame_pixels_per_unit(double widget_width, double widget_height, int surface_width,
                             int surface_height, double scale);
// Whether the capture maps pixel for pixel onto the device at that scale
// factor, so that it is drawn without smoothing.
bool frame_draw_nearest(int surface_width, int surface_height, double pixels_per_unit,
                        int scale_factor);
// The dimmed bands around the frame rectangle in a widget of that size:
// above, below, left, right, each only when it has an area.
std::vector<LogicalRect> frame_dim_bands(const LogicalRect& frame, double widget_width,
                                         double widget_height);

}  // namespace vindara
