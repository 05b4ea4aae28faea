#pragma once
// The region mode: a frozen full-screen frame, the selection overlay over it,
// and the crop to the selection. The overlay is not there yet; until it is,
// a region capture reports Unsupported.

#include "capture/capture_types.h"

namespace vindara {

// The region capture as capture_by_mode hands it on: the overlay window
// closed and the uncropped frame dropped.
CaptureOutcome capture_region_outcome();

}  // namespace vindara
