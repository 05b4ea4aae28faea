#pragma once
// The handles of a rectangle that a drag reshapes, shared by the region
// overlay and the editor's inline frame: which edge band a point falls in,
// the cursor shown over it, and where the handle squares sit. Plain
// arithmetic in logical units.

#include <cstdint>
#include <optional>
#include <vector>

#include "utilities/geometry.h"

namespace vindara {

enum class HandleZone : std::uint8_t {
    TopLeft = 0,
    Top = 1,
    TopRight = 2,
    Left = 3,
    Right = 4,
    BottomLeft = 5,
    Bottom = 6,
    BottomRight = 7,
};

// Half the width of the band along each edge that grabs that edge.
inline constexpr double kHandleBand = 7.0;
inline constexpr double kHandleSquare = 9.0;

// The band of `selection` that (x, y) falls in. The bands run along the whole
// line of each edge; where they overlap, left beats right and top beats
// bottom. None for a selection narrower or lower than 1.
std::optional<HandleZone> zone_at(const LogicalRect& selection, double x, double y);

// The pointer cursor name for hovering over a zone ("crosshair" for none).
const char* cursor_for_zone(std::optional<HandleZone> zone);

// The eight 9 x 9 handle squares of a rectangle, TopLeft to BottomRight in
// HandleZone order; none when the rectangle is below 1 in both directions.
// A side shorter than 15 is widened about its centre first so that the
// squares never pile up.
std::vector<LogicalRect> selection_handle_positions(const LogicalRect& rect);

}  // namespace vindara
