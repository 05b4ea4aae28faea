/*
 * Maps a pointer position to the edge or corner band of a selection rectangle, picks the cursor
 * name for that band, and places the eight handle squares. zone_at combines two independent
 * one-axis bands from band_of. selection_handle_positions first pads small sides, then centres a
 * square on each corner and edge midpoint. No state is kept between calls.
 */
#include "utilities/handle_zones.h"

#include <cmath>

namespace vindara {

namespace {

enum class Band : std::uint8_t { None, Low, High };

// Low is tested first, so when both edges are within kHandleBand the point counts as Low; e.g.
// edges 100 and 110, value 106 is 6 from 100 and gives Low.
Band band_of(double value, double low, double high) {
    if (std::fabs(value - low) <= kHandleBand) return Band::Low;
    if (std::fabs(value - high) <= kHandleBand) return Band::High;
    return Band::None;
}

struct Point {
    double x = 0;
    double y = 0;
};

}  // namespace

std::optional<HandleZone> zone_at(const LogicalRect& selection, double x, double y) {
    // Written negated so that a NaN width or height also yields none.
    if (!(selection.width >= 1.0 && selection.height >= 1.0)) return std::nullopt;
    Band h = band_of(x, selection.x, selection.x + selection.width);
    Band v = band_of(y, selection.y, selection.y + selection.height);
    // The vertical band alone decides the row, so a point near the top line but far beyond either
    // side still gives Top.
    switch (v) {
        case Band::Low:
            return h == Band::Low    ? HandleZone::TopLeft
                   : h == Band::High ? HandleZone::TopRight
                                     : HandleZone::Top;
        case Band::High:
            return h == Band::Low    ? HandleZone::BottomLeft
                   : h == Band::High ? HandleZone::BottomRight
                                     : HandleZone::Bottom;
        case Band::None:
            if (h == Band::Low) return HandleZone::Left;
            if (h == Band::High) return HandleZone::Right;
            return std::nullopt;
    }
    return std::nullopt;
}

const char* cursor_for_zone(std::optional<HandleZone> zone) {
    if (!zone) return "crosshair";
    switch (*zone) {
        case HandleZone::TopLeft:
        case HandleZone::BottomRight:
            return "nwse-resize";
        case HandleZone::TopRight:
        case HandleZone::BottomLeft:
            return "nesw-resize";
        case HandleZone::Top:
        case HandleZone::Bottom:
            return "ns-resize";
        case HandleZone::Left:
        case HandleZone::Right:
            return "ew-resize";
    }
    return "crosshair";
}

std::vector<LogicalRect> selection_handle_positions(const LogicalRect& rect) {
    if (rect.width < 1 && rect.height < 1) return {};
    constexpr double kMinimumSide = 15.0;
    double x = rect.x, y = rect.y, w = rect.width, h = rect.height;
    // Example: width 5 shifts x left by 5 and sets w to 15, keeping the centre where it was.
    if (w < kMinimumSide) {
        x -= (kMinimumSide - w) / 2;
        w = kMinimumSide;
    }
    if (h < kMinimumSide) {
        y -= (kMinimumSide - h) / 2;
        h = kMinimumSide;
    }
    const Point centres[] = {
        {x, y},     {x + w / 2, y},     {x + w, y},     {x, y + h / 2}, {x + w, y + h / 2},
        {x, y + h}, {x + w / 2, y + h}, {x + w, y + h},
    };
    std::vector<LogicalRect> squares;
    squares.reserve(8);
    // Each square is centred on its point, so it straddles the edge by half of kHandleSquare.
    constexpr double half = kHandleSquare / 2;
    for (const Point& c : centres)
        squares.push_back({c.x - half, c.y - half, kHandleSquare, kHandleSquare});
    return squares;
}

}  // namespace vindara
