#include "capture/kwin_capture.h"

namespace vindara {

bool kwin_screenshot_available() {
    return false;
}

std::unique_ptr<CaptureBackend> make_kwin_capture_backend() {
    return nullptr;
}

}  // namespace vindara
