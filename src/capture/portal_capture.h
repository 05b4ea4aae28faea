#pragma once
// The desktop portal's ScreenCast route with a PipeWire stream. Until it is
// built, the route reports itself unavailable.

#include <memory>

#include "capture/capture_backend.h"

namespace vindara {

// The portal route, or null when it cannot be used.
std::unique_ptr<CaptureBackend> make_portal_capture_backend();

}  // namespace vindara
