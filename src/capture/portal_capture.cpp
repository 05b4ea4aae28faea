#include "capture/portal_capture.h"

namespace vindara {

std::unique_ptr<CaptureBackend> make_portal_capture_backend() {
    return nullptr;
}

}  // namespace vindara
