#pragma once
// One route to a whole-screen image. The session decides the route once per
// capture, and the capture carries it; callers never test for a particular
// one.

#include <memory>
#include <optional>
#include <string_view>

#include "capture/capture_types.h"
#include "capture/session_environment.h"
#include "utilities/result.h"

namespace vindara {

class CaptureBackend {
  public:
    virtual ~CaptureBackend() = default;
    virtual std::string_view name() const = 0;
    virtual CaptureOutcome capture_full_screen() = 0;
    // The route's own capture of the active window, or none when the window
    // is to be found through X11 and cut out of the full screen.
    virtual std::optional<CaptureOutcome> capture_active_window() { return std::nullopt; }
};

// The one question a capture asks before it starts: can it run on this
// session, and through which route. The probe's answer for `mode` when that
// is not Ready; else the route: on Wayland KWin when it answers, else the
// portal; otherwise X11, which itself reports a missing display. KWin is
// asked at most once. The route keeps the options for its captures.
using CaptureRoute = Result<std::unique_ptr<CaptureBackend>, CaptureFailure>;
CaptureRoute choose_capture_route(const SessionEnvironment& environment, CaptureMode mode,
                                  const CaptureOptions& options);

// The same question with the probe's answer kept beside the route, for a
// caller that reports it (the self-test).
struct CaptureRouteAnswer {
    CapturePermissionState permission;
    CaptureRoute route;
};
CaptureRouteAnswer ask_capture_route(const SessionEnvironment& environment, CaptureMode mode,
                                     const CaptureOptions& options);

// The X11 protocol route (root window image).
std::unique_ptr<CaptureBackend> make_x11_capture_backend(const CaptureOptions& options);

}  // namespace vindara
