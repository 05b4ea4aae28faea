#pragma once
// The onboarding's permission probe for the running session: the capture
// permission decision for a region, screen or display capture, asked every
// second while the window shows, and the opener of the privacy settings.
// The one part of the decision that talks to the session bus (whether KWin's
// screenshot service runs) is asked on a worker, so a slow or stuck bus
// never holds up the window; the answer counts from the moment it arrives.

#include <functional>
#include <memory>

#include "capture/session_environment.h"
#include "onboarding/flow.h"

namespace vindara {

// Where the probe reads the session: the process environment and the bus
// query for KWin's screenshot service, unless given others.
struct PermissionProbeSources {
    std::function<SessionEnvironment()> environment;
    std::function<bool()> kwin_running;  // called on a worker
};

// `changed` runs on the main context when a bus answer arrives that changes
// the decision (the window refreshes at once rather than at its next tick).
std::shared_ptr<OnboardingPermissionProbe> make_session_permission_probe(
    std::function<void()> changed = {}, PermissionProbeSources sources = {});

}  // namespace vindara
