#include "capture/capture_probe.h"
#include "permissions/capture_permission.h"

namespace vindara {

void prime_screencast_permission() {
    // Without a portal to ask there is no grant to prime.
    if (!portal_capture_possible()) return;
}

}  // namespace vindara
