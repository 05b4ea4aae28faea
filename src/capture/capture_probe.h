#pragma once
// Whether a capture can be attempted on this session at all, decided from the
// session alone: no dialog, no portal request.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "capture/capture_types.h"
#include "capture/session_environment.h"

namespace vindara {

// Only Window is told apart from the other modes.
CapturePermissionState probe_capture_permission(CaptureMode mode);

// The same decision over a given environment. `kwin_available` is asked only
// on a Wayland session, since it is a synchronous bus query.
CapturePermissionState decide_capture_permission(const SessionEnvironment& environment,
                                                 CaptureMode mode,
                                                 const std::function<bool()>& kwin_available);

// Whether the portal's screen-cast route can be tried: Wayland with a session bus.
bool portal_capture_possible();
bool portal_capture_possible(const SessionEnvironment& environment);

// The window helper of this session: "x11", "wlrctl", "kwin", or none.
std::optional<std::string> detect_window_helper();
std::optional<std::string> detect_window_helper(const SessionEnvironment& environment);

// The first regular file of that name in a PATH folder (symbolic links
// followed, execute permission not tested). Empty components stand for the
// current folder.
std::optional<std::filesystem::path> find_executable_in_path(std::string_view name);
std::optional<std::filesystem::path> find_executable_in_path(
    std::string_view name, const std::optional<std::string>& path_value);

// What the onboarding holds: whether a region, screen or display capture can
// be attempted now, and the way to the system's privacy settings. It keeps no
// state. Asking may wait on the session bus (whether KWin runs), so the GTK
// main thread has it asked on a worker. Tests put a scripted one in its place.
class CapturePermissionProbe {
  public:
    virtual ~CapturePermissionProbe() = default;
    // probe_capture_permission for a screen capture, compared with Ready.
    virtual bool permission_is_ready();
    // open_privacy_settings.
    virtual void open_permission_settings();
};

std::shared_ptr<CapturePermissionProbe> make_capture_permission_probe();

}  // namespace vindara
