#pragma once
// The onboarding's watch over the capture permission probe. The window asks
// every second, on the main thread, and needs its answer at once, while the
// probe may wait on the session bus (whether KWin's screenshot service
// runs). The watch answers with the probe's latest answer and has the probe
// asked again on a worker, one question at a time, so a slow or stuck bus
// never holds up the window; an answer counts from the moment it arrives.

#include <functional>
#include <memory>

#include "capture/capture_probe.h"

namespace vindara {

// `probe` is first asked at once; until it answers the watch says not ready.
// `changed` runs on the main context when an answer differs from the one
// before (the window refreshes at once rather than at its next tick).
// Opening the settings goes straight to the probe.
std::shared_ptr<CapturePermissionProbe> watch_permission_probe(
    std::shared_ptr<CapturePermissionProbe> probe, std::function<void()> changed = {});

}  // namespace vindara
