#pragma once
// The region mode: a frozen full-screen frame, the selection overlay over it,
// and the crop to the selection.

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>

#include "capture/capture_backend.h"
#include "capture/capture_types.h"
#include "capture/selection_overlay.h"
#include "utilities/glib_ptr.h"

namespace vindara {

// What a region capture leaves beside its outcome when an area was chosen.
struct RegionPart {
    // The overlay window, still open: the editor is built inside it. Left
    // here, it is destroyed with the part.
    OwnedWindow window;
    // The uncropped frame; none when the crop failed and the outcome is the
    // whole frame itself.
    std::optional<RgbaImage> full_frame;
    LogicalRect crop_rect;  // frame pixels; meaningful with full_frame
    double scale = 1.0;     // the selection's scale; meaningful with full_frame
    LogicalRect window_rect;
};

struct RegionCapture {
    CaptureOutcome outcome;
    std::optional<RegionPart> region;  // none for a failure or a cancel
    // The selection's `ending_input_time`, chosen or cancelled.
    std::optional<std::uint32_t> ending_input_time = std::nullopt;
};

// Runs on the GTK main thread: it grabs the screen through `route`, then
// shows the overlay in a nested main loop. A cancel gives SelectionCancelled
// with the window already closed. `drawing` says who draws the overlay.
RegionCapture capture_region(CaptureBackend& route,
                             OverlayDrawing drawing = OverlayDrawing::Painter);

}  // namespace vindara
