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

// The selection on a full-screen frame already taken (the agent takes it on
// the capture worker): the overlay in a nested main loop on the GTK main
// thread, then the crop. A frame that is a failure is returned unchanged; a
// cancel gives SelectionCancelled with the window already closed. `drawing`
// says who draws the overlay.
RegionCapture select_region(CaptureOutcome frame, OverlayDrawing drawing = OverlayDrawing::Painter);

// The grab through `route` and the selection in one call, for callers that
// may hold the GTK main thread while the frame is taken: the self-test's
// one-shot check and tests. The resident agent never does.
RegionCapture capture_region(CaptureBackend& route,
                             OverlayDrawing drawing = OverlayDrawing::Painter);

}  // namespace vindara
