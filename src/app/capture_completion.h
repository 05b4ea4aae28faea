#pragma once
#include <gtk/gtk.h>

#include "app/app_state.h"
#include "capture/capture_types.h"
#include "capture/region_capture.h"

namespace vindara {

// Turns one capture outcome into what the user sees; the only place that
// releases the capture guard. An image's file is written on a worker, which
// may still be writing when the guard is free again; a failed save is told
// as a notice. `overlay` is a region's selection window, still open: the
// editor is built in it, or it is destroyed with a failure. The region part's
// uncropped frame goes to the inline editor's frame.
void handle_capture_outcome(AppState& state, CaptureOutcome outcome, OwnedWindow overlay = {},
                            RegionPart* region = nullptr);

// Brings the onboarding back when it hid for the shortcut test and waits for
// the capture that test started to end.
void resume_onboarding_if_waiting(AppState& state);

// The diagnostic line and the translated alert for a failure.
void show_capture_error(AppState& state, CaptureFailure failure);

// The translation key of a failure's alert.
const char* capture_failure_message_key(CaptureFailure failure);

}  // namespace vindara
