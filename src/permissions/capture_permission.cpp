#include "permissions/capture_permission.h"

#include "capture/capture_probe.h"
#include "permissions/permission_dialog.h"

namespace vindara {

DisplaySessionKind display_session_kind(const SessionEnvironment& environment) {
    if (environment.wayland()) return DisplaySessionKind::Wayland;
    if (environment.x11()) return DisplaySessionKind::X11;
    return DisplaySessionKind::None;
}

CapturePermissionFlow new_capture_permission_flow(const CaptureOptions& options) {
    return build_capture_permission_flow(display_session_kind(SessionEnvironment::current()),
                                         options);
}

CapturePermissionFlow build_capture_permission_flow(DisplaySessionKind kind,
                                                    const CaptureOptions& options) {
    const bool x11 = kind == DisplaySessionKind::X11;
    return CapturePermissionFlow{
        .check = [x11] { return x11 || portal_capture_possible(); },
        .request = [options] { prime_screencast_permission(options); },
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

bool check_capture_permission(const CaptureOptions& options) {
    CapturePermissionFlow flow = new_capture_permission_flow(options);
    return run_capture_permission_flow(flow);
}

}  // namespace vindara
