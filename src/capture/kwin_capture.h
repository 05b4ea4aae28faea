#pragma once
// KDE's KWin ScreenShot2 route. Until it is built, KWin answers "not here" and
// every Wayland session takes the portal route.

#include <memory>

#include "capture/capture_backend.h"

namespace vindara {

// Whether KWin's screenshot service answers on the session bus.
bool kwin_screenshot_available();

// The KWin route, or null when it cannot be used.
std::unique_ptr<CaptureBackend> make_kwin_capture_backend();

}  // namespace vindara
