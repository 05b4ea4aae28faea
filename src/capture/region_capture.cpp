/*
 * Turns a full-screen capture into a region capture: runs the selection overlay over the frozen
 * frame, then crops the frame to the chosen rectangle. On success it returns the cropped image
 * together with the still-open overlay window and the uncropped frame.
 */
#include "capture/region_capture.h"

#include "capture/capture_crop.h"
#include "capture/selection_overlay.h"

namespace vindara {

RegionCapture select_region(CaptureOutcome frame, OverlayDrawing drawing) {
    // A failed grab passes straight through, and no overlay is shown.
    if (!frame.is_image()) return {std::move(frame), std::nullopt};

    std::optional<SelectionResult> result = run_selection_overlay(frame.image(), {}, drawing);
    if (!result || !result->selected) {
        return {CaptureFailure::SelectionCancelled, std::nullopt,
                result ? result->ending_input_time : std::nullopt};
    }
    SelectedRegion& selected = *result->selected;

    RegionPart part;
    part.window = std::move(selected.window);
    part.window_rect = selected.window_rect;

    CapturedImage& whole = frame.image();
    std::optional<CaptureCrop> crop = crop_capture_outcome(whole, selected.frame_rect);
    // When the crop fails, the whole frame stays the outcome and the part keeps no full_frame. Its
    // crop_rect and scale then keep their defaults.
    if (!crop) return {std::move(frame), std::move(part), result->ending_input_time};

    CapturedImage cut;
    cut.logical_rect = selected.overlay_rect;
    cut.crop_rect = crop->pixel_rect;
    cut.image = std::move(crop->image);
    cut.monitors = whole.monitors;

    part.full_frame = std::move(whole.image);
    part.crop_rect = crop->pixel_rect;
    part.scale = selected.scale;
    return {CaptureOutcome(std::move(cut)), std::move(part), result->ending_input_time};
}

RegionCapture capture_region(CaptureBackend& route, OverlayDrawing drawing) {
    return select_region(route.capture_full_screen(), drawing);
}

}  // namespace vindara
