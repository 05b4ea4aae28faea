#pragma once
// The region selection overlay: the frozen frame in a full-screen window on
// which the user drags out a rectangle. It runs a nested main loop on the
// default context until the user confirms, cancels, or a minute passes.

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>

#include "capture/capture_types.h"
#include "utilities/glib_ptr.h"

namespace vindara {

struct SelectedRegion {
    // Still open: the receiver turns it into the editor or closes it; left
    // here, it is destroyed with the result.
    OwnedWindow window;
    LogicalRect frame_rect;    // the frame's logical coordinates, for the crop
    LogicalRect overlay_rect;  // clamped to the window, window coordinates
    LogicalRect window_rect;   // (0, 0, window width, window height)
    double scale = 1.0;        // display scale x mapping factor
};

// Cancelled (too small, Escape, timed out) when `selected` is empty; the
// window is closed by then.
struct SelectionResult {
    std::optional<SelectedRegion> selected;
    // The X server's time of the key or button that ended the selection, when
    // the overlay ran on X11; none for a timeout and on other displays.
    std::optional<std::uint32_t> ending_input_time;
};

inline constexpr guint kOverlayTimeoutMs = 60000;
inline constexpr guint kOverlayGeometryLogMs = 80;

// When the overlay writes its geometry line and when it gives up waiting.
struct OverlayTimings {
    guint geometry_log_ms = kOverlayGeometryLogMs;
    guint timeout_ms = kOverlayTimeoutMs;
};

// Who draws the overlay's window: its own X11 painter where it can (GTK
// where it cannot, or once the painter fails), or GTK alone, as on Wayland.
enum class OverlayDrawing : std::uint8_t { Painter, Gtk };

// None when the overlay was never shown: a frame below 2 x 2, or no GTK.
// GTK main thread only.
std::optional<SelectionResult> run_selection_overlay(
    const CapturedImage& frame, const OverlayTimings& timings = {},
    OverlayDrawing drawing = OverlayDrawing::Painter);

}  // namespace vindara
