/*
 * Decides from the session alone whether a capture can start, and searches PATH for helper
 * programs. decide_capture_permission tests Wayland before X11, so a session that has both is
 * judged as Wayland. The forms without arguments supply the current environment and a live KWin
 * query. CapturePermissionProbe wraps the screen-mode decision and the settings opener.
 */
#include "capture/capture_probe.h"

#include <system_error>

#include "capture/kwin_capture.h"
#include "capture/privacy_settings.h"

namespace vindara {

CapturePermissionState decide_capture_permission(const SessionEnvironment& environment,
                                                 CaptureMode mode,
                                                 const std::function<bool()>& kwin_available) {
    if (environment.wayland()) {
        // When KWin answers, every mode is Ready, Window included, and the portal is not
        // considered.
        if (kwin_available()) return CapturePermissionState::Ready;
        // Without KWin, Window mode on Wayland is never Ready: a found helper gives Denied, and no
        // helper gives WindowPickerUnavailable.
        if (mode != CaptureMode::Window) {
            return portal_capture_possible(environment) ? CapturePermissionState::Ready
                                                        : CapturePermissionState::Unsupported;
        }
        // The portal cannot pick "the active window" by itself.
        return detect_window_helper(environment) ? CapturePermissionState::Denied
                                                 : CapturePermissionState::WindowPickerUnavailable;
    }
    if (environment.x11()) return CapturePermissionState::Ready;
    // Neither session kind was found; failure_for_permission turns this into
    // CaptureFailure::NoSession.
    return CapturePermissionState::NoSession;
}

CapturePermissionState probe_capture_permission(CaptureMode mode) {
    return decide_capture_permission(SessionEnvironment::current(), mode,
                                     [] { return kwin_screenshot_available(); });
}

bool CapturePermissionProbe::permission_is_ready() {
    return probe_capture_permission(CaptureMode::Screen) == CapturePermissionState::Ready;
}

void CapturePermissionProbe::open_permission_settings() {
    open_privacy_settings();
}

std::shared_ptr<CapturePermissionProbe> make_capture_permission_probe() {
    return std::make_shared<CapturePermissionProbe>();
}

bool portal_capture_possible(const SessionEnvironment& environment) {
    return environment.wayland() && environment.dbus_session_bus_address.has_value();
}

bool portal_capture_possible() {
    return portal_capture_possible(SessionEnvironment::current());
}

std::optional<std::string> detect_window_helper(const SessionEnvironment& environment) {
    // X11 without Wayland needs no program. Otherwise the helpers are tried in this order and the
    // first found wins, with qdbus also reported as "kwin".
    if (!environment.wayland() && environment.x11()) return "x11";
    if (find_executable_in_path("wlrctl", environment.path)) return "wlrctl";
    if (find_executable_in_path("kdotool", environment.path)) return "kwin";
    if (find_executable_in_path("qdbus", environment.path)) return "kwin";
    return std::nullopt;
}

std::optional<std::string> detect_window_helper() {
    return detect_window_helper(SessionEnvironment::current());
}

std::optional<std::filesystem::path> find_executable_in_path(
    std::string_view name, const std::optional<std::string>& path_value) {
    // An unset PATH finds nothing. An empty PATH is a single empty component, so it looks in the
    // current folder.
    if (!path_value) return std::nullopt;
    const std::string& value = *path_value;
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = value.find(':', start);
        // Example: "/usr/bin::/bin" gives "/usr/bin", "" and "/bin", and the empty one stands for
        // the bare name, resolved against the current folder.
        const std::string component =
            value.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        const std::filesystem::path candidate = component.empty()
                                                    ? std::filesystem::path(name)
                                                    : std::filesystem::path(component) / name;
        // A missing or unreadable folder sets error instead of throwing, so the search moves on to
        // the next component.
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error)) return candidate;
        // The last component has no colon after it, so the loop ends once it has been checked.
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> find_executable_in_path(std::string_view name) {
    return find_executable_in_path(name, environment_value("PATH"));
}

}  // namespace vindara
