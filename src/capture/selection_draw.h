#pragma once
// Painting the selection overlay: the frozen frame, the dim around the
// selection, its border, handles and size label. Plain cairo, so it can be
// measured and checked on an image surface.

#include <cairo.h>

#include <optional>

#include "capture/selection_geometry.h"

namespace vindara {

struct OverlayScene {
    cairo_surface_t* frame = nullptr;         // made once per overlay
    std::optional<FramePlacement> placement;  // none: the frame is not painted
    CaptureRect selection;                    // window coordinates, normalised
};

// The dim, the selection's clear inside and its decorations, as colours.
inline constexpr double kDimAlpha = 0.35;
inline constexpr double kBorderRgb[3] = {0.24, 0.58, 0.98};
inline constexpr double kLabelBackgroundAlpha = 0.75;

// Paints the whole overlay of a widget of width x height. Only what lies in
// the context's clip is touched, so a caller that clips to the damaged area
// pays for that area alone.
void draw_selection_overlay(cairo_t* cr, int width, int height, const OverlayScene& scene);

}  // namespace vindara
