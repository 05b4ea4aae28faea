#pragma once
// The edges and corners of an inline editor's frame: which one lies under
// the pointer, the cursor it shows, and the rectangle a drag of it gives.
// The frame is drawn and dragged by the inline editor; these are its rules.

#include <cstdint>
#include <optional>
#include <string_view>

#include "annotation/editor/window_layout.h"
#include "capture/selection_geometry.h"

namespace vindara {

// The frame's edges and corners are the selection overlay's, grown by half
// a handle.
using ResizeZone = HandleZone;

// The zone under (px, py) for the image rectangle; none away from the frame.
std::optional<ResizeZone> find_resize_zone(const std::optional<EditorRect>& image, double px,
                                           double py);
// The cursor name shown over a zone ("default" for none).
std::string_view resize_zone_cursor(std::optional<ResizeZone> zone);
// The rectangle when `zone` of `start` is dragged to (px, py), turned over
// when an edge passes the opposite one and clamped to the bounds; none when
// a side would be shorter than 2.
std::optional<EditorRect> dragged_frame_rect(const EditorRect& start, ResizeZone zone, double px,
                                             double py, const EditorRect& bounds);

}  // namespace vindara
