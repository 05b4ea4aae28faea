#include "capture/capture_probe.h"
#include "capture/portal_capture.h"
#include "permissions/capture_permission.h"

namespace vindara {

void prime_screencast_permission(const CaptureOptions& options) {
    // Without a portal to ask there is no grant to prime.
    if (!portal_capture_possible()) return;
    // Opening a session is what makes the portal ask the user and hand out a
    // restore token (kept by the open itself). The stream is not needed, so
    // the session is closed again at once.
    auto session = open_screencast_session(CaptureMode::Screen, options);
    if (!session) return;
    session->close.send(PortalCloseSignal{});
    session->close.reset();
}

}  // namespace vindara
