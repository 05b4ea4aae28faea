#include "permissions/capture_permission.h"

#include "capture/capture_probe.h"
#include "capture/portal_capture.h"
#include "permissions/permission_dialog.h"

namespace vindara {

DisplaySessionKind display_session_kind(const SessionEnvironment& environment) {
    if (environment.wayland()) return DisplaySessionKind::Wayland;
    if (environment.x11()) return DisplaySessionKind::X11;
    return DisplaySessionKind::None;
}

CapturePermissionFlow new_capture_permission_flow() {
    return build_capture_permission_flow(display_session_kind(SessionEnvironment::current()));
}

CapturePermissionFlow build_capture_permission_flow(DisplaySessionKind kind) {
    const bool x11 = kind == DisplaySessionKind::X11;
    return CapturePermissionFlow{
        .check = [x11] { return x11 || portal_capture_possible(); },
        .request = [] { prime_screencast_permission(); },
        .dialog = [] { show_capture_permission_dialog(); },
    };
}

bool run_capture_permission_flow(CapturePermissionFlow& flow) {
    if (flow.check()) return true;
    if (!flow.request_made) {
        flow.request_made = true;
        flow.request();
        return false;
    }
    if (!flow.retried) {
        flow.retried = true;
        flow.request();
        if (flow.check()) return true;
    }
    flow.dialog();
    return false;
}

bool check_capture_permission() {
    CapturePermissionFlow flow = new_capture_permission_flow();
    return run_capture_permission_flow(flow);
}

CaptureOptions portal_grant_options(const AppSettings& settings) {
    CaptureOptions options;
    options.portal_restore_token = settings_get_string(settings, "portalRestoreToken");
    options.keep_portal_restore_token = [&settings](std::string_view token) {
        store_portal_restore_token(settings, token);
    };
    return options;
}

void prime_screencast_permission() {
    // Without a portal to ask, the session is refused before the settings
    // are read or a thread is started.
    if (!portal_capture_possible()) return;
    // Opening a session is what makes the portal ask the user and hand out a
    // restore token (kept by the open itself). The stream is not needed, so
    // the session is closed again at once.
    auto session =
        open_screencast_session(CaptureMode::Screen, portal_grant_options(shared_settings()));
    if (!session) return;
    session->close.send(PortalCloseSignal{});
    session->close.reset();
}

}  // namespace vindara
