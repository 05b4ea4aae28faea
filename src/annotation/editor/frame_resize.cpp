#include "annotation/editor/frame_resize.h"

#include <algorithm>
#include <cmath>

namespace vindara {
namespace {

constexpr double kFrameOutset = 4.5;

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
    return z == ResizeZone::BottomLeft || z == ResizeZone::Bottom ||
           z == ResizeZone::BottomRight;
}

}  // namespace

std::optional<ResizeZone> find_resize_zone(const std::optional<EditorRect>& image, double px,
                                           double py) {
    if (!image) return std::nullopt;
    const EditorRect& r = *image;
    return zone_at({r.x - kFrameOutset, r.y - kFrameOutset, r.width + 2 * kFrameOutset,
                    r.height + 2 * kFrameOutset},
                   px, py);
}

std::string_view resize_zone_cursor(std::optional<ResizeZone> zone) {
    return zone ? cursor_for_zone(zone) : "default";
}

std::optional<EditorRect> dragged_frame_rect(const EditorRect& start, ResizeZone zone, double px,
                                             double py, const EditorRect& bounds) {
    double l = start.x, t = start.y, r = start.x + start.width, b = start.y + start.height;
    if (moves_left(zone)) l = px;
    if (moves_right(zone)) r = px;
    if (moves_top(zone)) t = py;
    if (moves_bottom(zone)) b = py;
    const double x0 = std::max(std::min(l, r), bounds.x);
    const double x1 = std::min(std::min(l, r) + std::abs(l - r), bounds.x + bounds.width);
    const double y0 = std::max(std::min(t, b), bounds.y);
    const double y1 = std::min(std::min(t, b) + std::abs(t - b), bounds.y + bounds.height);
    const EditorRect rect{x0, y0, std::max(x1 - x0, 0.0), std::max(y1 - y0, 0.0)};
    if (!(rect.width >= 2 && rect.height >= 2)) return std::nullopt;
    return rect;
}

}  // namespace vindara
