#pragma once
// Painting the selection overlay: the frozen frame, the dim around the
// selection, its border, handles and size label. Plain cairo, so it can be
// measured and checked on an image surface.

#include <cairo.h>

#include <optional>

#include "capture/selection_geometry.h"
#include "utilities/cairo_image.h"

namespace vindara {

struct OverlayScene {
    cairo_surface_t* frame = nullptr;         // made once per overlay
    std::optional<FramePlacement> placement;  // none: the frame is not painted
    LogicalRect selection;                    // window coordinates, normalised
};

// The frozen frame as cairo paints it fastest: an RGB24 surface when every
// pixel is opaque, as screen grabs are, so that painting it is a plain copy;
// otherwise premultiplied ARGB32.
CairoSurfacePtr frozen_frame_surface(const RgbaImage& image);

// The dim, the selection's clear inside and its decorations, as colours.
inline constexpr double kDimAlpha = 0.35;
inline constexpr double kBorderRgb[3] = {0.24, 0.58, 0.98};
inline constexpr double kLabelBackgroundAlpha = 0.75;

// Paints the whole overlay of a widget of width x height. Only what lies in
// the context's clip is touched, so a caller that clips to the damaged area
// pays for that area alone.
void draw_selection_overlay(cairo_t* cr, int width, int height, const OverlayScene& scene);

// The pieces of that picture, for a caller that keeps the parts that do not
// move with the selection (the frame and the dim) and redraws only the rest.

// The frame through its placement.
void paint_frozen_frame(cairo_t* cr, cairo_surface_t* frame, const FramePlacement& placement);

// The selection clamped to a widget of width x height: the area left clear.
// None when there is no selection of at least 1 x 1: then the whole widget is
// dimmed and nothing is decorated.
std::optional<LogicalRect> clear_area(const LogicalRect& selection, double width, double height);

// The border, handles and size label around a clear area.
void draw_selection_decorations(cairo_t* cr, const LogicalRect& clear);

// Whole pixels that hold everything draw_selection_decorations paints for
// `clear`; `cr` only serves to measure the label.
LogicalRect selection_decoration_extents(cairo_t* cr, const LogicalRect& clear);

}  // namespace vindara
