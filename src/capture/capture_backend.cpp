/*
 * Chooses the capture route for a session and wraps the X11 capture as a backend.
 * ask_capture_route asks the bus once whether KWin runs. It hands that answer to the permission
 * decision and builds a route only when the decision maps to no failure: on Wayland KWin, else the
 * portal, else a placeholder that always fails; off Wayland, X11. choose_capture_route is the same
 * call without the permission state.
 */
#include "capture/capture_backend.h"

#include "capture/capture_probe.h"
#include "capture/kwin_capture.h"
#include "capture/portal_capture.h"
#include "capture/x11_capture.h"

namespace vindara {

namespace {

// A Wayland session none of whose routes can be used.
class UnavailableBackend final : public CaptureBackend {
  public:
    std::string_view name() const override { return "unavailable"; }
    // Used when neither KWin nor the portal factory gives a backend, so the route still exists and
    // the failure shows at capture time.
    CaptureOutcome capture_full_screen() override { return CaptureFailure::Unsupported; }
};

class X11Backend final : public CaptureBackend {
  public:
    explicit X11Backend(CaptureOptions options) : options_(std::move(options)) {}
    std::string_view name() const override { return "x11"; }
    CaptureOutcome capture_full_screen() override { return capture_x11_screen(options_); }

  private:
    CaptureOptions options_;
};

}  // namespace

std::unique_ptr<CaptureBackend> make_x11_capture_backend(const CaptureOptions& options) {
    return std::make_unique<X11Backend>(options);
}

namespace {

CaptureRoute route_for(const SessionEnvironment& environment, bool kwin,
                       const CaptureOptions& options) {
    if (environment.wayland()) {
        // KWin's own failures are final: no fall-back to the portal then.
        if (kwin) return make_kwin_capture_backend();
        // A null portal backend is not an error here; it falls through to the placeholder below.
        if (auto portal = make_portal_capture_backend(options)) return portal;
        return std::unique_ptr<CaptureBackend>(std::make_unique<UnavailableBackend>());
    }
    // From ask_capture_route this runs only after a Ready decision, which off Wayland requires
    // environment.x11().
    return make_x11_capture_backend(options);
}

}  // namespace

CaptureRouteAnswer ask_capture_route(const SessionEnvironment& environment, CaptureMode mode,
                                     const CaptureOptions& options) {
    // The one bus question of the capture: the probe and the route both
    // follow from this answer.
    const bool kwin = environment.wayland() && kwin_is_running();
    const CapturePermissionState state =
        decide_capture_permission(environment, mode, [kwin] { return kwin; });
    // Any state but Ready returns at once with its matching failure, and no backend is built.
    if (auto failure = failure_for_permission(state)) return {state, Unexpected(*failure)};
    return {state, route_for(environment, kwin, options)};
}

CaptureRoute choose_capture_route(const SessionEnvironment& environment, CaptureMode mode,
                                  const CaptureOptions& options) {
    return ask_capture_route(environment, mode, options).route;
}

}  // namespace vindara
