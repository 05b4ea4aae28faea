#include "capture/region_capture.h"

namespace vindara {

CaptureOutcome capture_region_outcome() {
    return CaptureFailure::Unsupported;
}

}  // namespace vindara
