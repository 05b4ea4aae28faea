/*
 * Pure geometry behind the inline editor's frame; nothing here calls GTK. Hit zones are the image
 * rectangle grown by kFrameOutset. A drag follows begin, any number of updates, then end, and
 * always works from offsets against the start rectangle rather than the pointer's position. The
 * resulting window rectangle is then mapped back to whole capture pixels. frame_area.cpp drives
 * the drag and passes the final rectangle to frame_crop_rect through resize_editor_frame. The last
 * three functions give draw_editor_frame its scale, its filter choice and its dimming bands.
 */
#include "annotation/editor/frame_resize.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vindara {
namespace {

// Half of the 9-unit handle square that draw_editor_frame paints, so zones and handles coincide.
constexpr double kFrameOutset = 4.5;

// Corner zones count for both of their edges.
bool moves_left(ResizeZone z) {
    return z == ResizeZone::TopLeft || z == ResizeZone::Left || z == ResizeZone::BottomLeft;
}
bool moves_right(ResizeZone z) {
    return z == ResizeZone::TopRight || z == ResizeZone::Right || z == ResizeZone::BottomRight;
}
bool moves_top(ResizeZone z) {
    return z == ResizeZone::TopLeft || z == ResizeZone::Top || z == ResizeZone::TopRight;
}
bool moves_bottom(ResizeZone z) {
    return z == ResizeZone::BottomLeft || z == ResizeZone::Bottom || z == ResizeZone::BottomRight;
}

// The grabbed edges move by the pointer's offset rather than jump to the
// pointer: a press a few units beside an edge and a release at the same
// place must leave the frame (and the annotations a re-crop would drop)
// exactly as they were.
std::optional<LogicalRect> dragged_by(const FrameDrag& drag, double offset_x, double offset_y,
                                      const LogicalRect& bounds) {
    const LogicalRect& r = drag.start_rect;
    // The grabbed edge's start position plus the offset. For example, Right zone, r.x = 100, width
    // 200, offset 15 gives x = 315. For Top and Bottom zones x is computed but ignored downstream.
    const double x = (moves_left(drag.zone) ? r.x : r.x + r.width) + offset_x;
    const double y = (moves_top(drag.zone) ? r.y : r.y + r.height) + offset_y;
    return dragged_frame_rect(r, drag.zone, x, y, bounds);
}

}  // namespace

std::optional<ResizeZone> find_resize_zone(const std::optional<LogicalRect>& image, double px,
                                           double py) {
    // No image rectangle means no zone.
    if (!image) return std::nullopt;
    const LogicalRect& r = *image;
    return zone_at({r.x - kFrameOutset, r.y - kFrameOutset, r.width + 2 * kFrameOutset,
                    r.height + 2 * kFrameOutset},
                   px, py);
}

std::string_view resize_zone_cursor(std::optional<ResizeZone> zone) {
    return zone ? cursor_for_zone(zone) : "default";
}

std::optional<LogicalRect> dragged_frame_rect(const LogicalRect& start, ResizeZone zone, double px,
                                              double py, const LogicalRect& bounds) {
    // Edges that the zone does not move keep their start positions.
    double l = start.x, t = start.y, r = start.x + start.width, b = start.y + start.height;
    if (moves_left(zone)) l = px;
    if (moves_right(zone)) r = px;
    if (moves_top(zone)) t = py;
    if (moves_bottom(zone)) b = py;
    // min and abs swap crossed edges. For example, l = 300 and r = 250 give 250..300, which is
    // then clamped to the bounds.
    const double x0 = std::max(std::min(l, r), bounds.x);
    const double x1 = std::min(std::min(l, r) + std::abs(l - r), bounds.x + bounds.width);
    const double y0 = std::max(std::min(t, b), bounds.y);
    const double y1 = std::min(std::min(t, b) + std::abs(t - b), bounds.y + bounds.height);
    // A rectangle lying wholly outside the bounds gets width or height 0 here and is rejected
    // below.
    const LogicalRect rect{x0, y0, std::max(x1 - x0, 0.0), std::max(y1 - y0, 0.0)};
    // Written negated so that NaN is rejected too.
    if (!(rect.width >= 2 && rect.height >= 2)) return std::nullopt;
    return rect;
}

bool frame_drag_begin(FrameGesture& gesture, const std::optional<LogicalRect>& image, double x,
                      double y) {
    // Any earlier drag is dropped, even when this press misses every zone.
    gesture.drag.reset();
    const std::optional<ResizeZone> zone = find_resize_zone(image, x, y);
    if (!zone) return false;
    gesture.drag = FrameDrag{*image, x, y, *zone};
    gesture.preview = *image;
    return true;
}

bool frame_drag_update(FrameGesture& gesture, double offset_x, double offset_y,
                       const LogicalRect& bounds) {
    if (!gesture.drag) return false;
    std::optional<LogicalRect> rect = dragged_by(*gesture.drag, offset_x, offset_y, bounds);
    // An invalid rectangle keeps the last preview. An unchanged one reports false so the caller
    // skips a redraw.
    if (!rect || rect == gesture.preview) return false;
    gesture.preview = rect;
    return true;
}

std::optional<LogicalRect> frame_drag_end(FrameGesture& gesture, double offset_x, double offset_y,
                                          const LogicalRect& bounds) {
    // Both fields are cleared first, so the gesture is idle on every return path.
    std::optional<FrameDrag> drag = std::exchange(gesture.drag, std::nullopt);
    std::optional<LogicalRect> preview = std::exchange(gesture.preview, std::nullopt);
    if (!drag) return std::nullopt;
    std::optional<LogicalRect> chosen = dragged_by(*drag, offset_x, offset_y, bounds);
    // When the final offset gives too small a rectangle, the last valid preview is used.
    if (!chosen) chosen = preview;
    if (!chosen || *chosen == drag->start_rect) return std::nullopt;
    return chosen;
}

std::optional<LogicalRect> frame_crop_rect(const LogicalRect& next, const LogicalRect& image,
                                           const LogicalRect& crop, double scale,
                                           std::uint32_t full_width, std::uint32_t full_height) {
    const double W = full_width, H = full_height;
    // Window units to capture pixels. For example, image.x = 100, crop.x = 200, scale 2 and next.x
    // = 90 give ox = -20 + 200 = 180.
    double ox = (next.x - image.x) * scale + crop.x;
    double oy = (next.y - image.y) * scale + crop.y;
    double fx = next.width * scale + ox;
    double fy = next.height * scale + oy;
    // Both ends are clamped to the capture before the size is taken.
    ox = std::max(ox, 0.0);
    oy = std::max(oy, 0.0);
    fx = std::min(fx, W);
    fy = std::min(fy, H);
    const double sw = std::max(fx - ox, 0.0), sh = std::max(fy - oy, 0.0);
    // Written so that NaN fails too.
    if (!(sw >= 1 && sh >= 1)) return std::nullopt;
    // The origin is floored and the size rounded, then trimmed so it ends inside the capture. For
    // example, ox = 180.6 and sw = 99.5 give px = 180 and pw = 100.
    const double px = std::floor(ox), py = std::floor(oy);
    const double pw = std::min(std::max(std::round(sw), 1.0), W - px);
    const double ph = std::min(std::max(std::round(sh), 1.0), H - py);
    // Also rejects an origin at or past the capture's far edge.
    if (!(pw >= 1 && ph >= 1) || px >= W || py >= H) return std::nullopt;
    return LogicalRect{px, py, pw, ph};
}

double frame_pixels_per_unit(double widget_width, double widget_height, int surface_width,
                             int surface_height, double scale) {
    if (widget_width > 0 && widget_height > 0 && surface_width >= 1 && surface_height >= 1) {
        // The smaller ratio is taken. For example, a 1920x1080 widget over 3840x2160 gives 2.
        const double o = std::min(surface_width / widget_width, surface_height / widget_height);
        // A ratio that is zero, infinite or NaN falls back to the stored scale.
        if (o > 0 && std::isfinite(o)) return o;
    }
    return scale;
}

bool frame_draw_nearest(int surface_width, int surface_height, double pixels_per_unit,
                        int scale_factor) {
    // t is device pixels per capture pixel minus one. For example, scale factor 1, o = 1.0002 and
    // width 3840 give 3840 * t ≈ -0.77. That drifts less than a pixel across the image, so nearest
    // is chosen.
    const double t = std::max(scale_factor, 1) / pixels_per_unit - 1;
    return std::abs(surface_width * t) < 1 && std::abs(surface_height * t) < 1;
}

std::vector<LogicalRect> frame_dim_bands(const LogicalRect& f, double widget_width,
                                         double widget_height) {
    // Top and bottom span the full width; the side bands cover only the frame's height, so no two
    // bands overlap.
    const LogicalRect bands[] = {
        {0, 0, widget_width, std::max(f.y, 0.0)},
        {0, f.y + f.height, widget_width, std::max(widget_height - (f.y + f.height), 0.0)},
        {0, f.y, std::max(f.x, 0.0), f.height},
        {f.x + f.width, f.y, std::max(widget_width - (f.x + f.width), 0.0), f.height},
    };
    std::vector<LogicalRect> kept;
    for (const LogicalRect& band : bands)
        if (band.width > 0 && band.height > 0) kept.push_back(band);
    return kept;
}

}  // namespace vindara
