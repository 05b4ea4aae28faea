#pragma once
// The question the capture guard asks before every capture: may one start?
// On X11 always; on Wayland when the portal's screen-cast route can be tried.
// Otherwise the flow asks for the portal's grant and, when asked again on the
// same flow, sends the user to the system settings. Pure decisions over
// injected callables, so the order of checks, requests and dialogs is tested
// without a desktop.

#include <cstdint>
#include <functional>

#include "capture/capture_types.h"
#include "capture/session_environment.h"

namespace vindara {

enum class DisplaySessionKind : std::uint8_t { X11 = 0, Wayland = 1, None = 2 };

// WAYLAND_DISPLAY first, then DISPLAY; present counts, whatever the value.
DisplaySessionKind display_session_kind(const SessionEnvironment& environment);

struct CapturePermissionFlow {
    std::function<bool()> check;
    std::function<void()> request;
    std::function<void()> dialog;
    bool request_made = false;
    bool retried = false;
};

// A flow for the current session.
CapturePermissionFlow new_capture_permission_flow(const CaptureOptions& options);
// The check passes on X11, else when the portal route can be tried; the
// request primes the portal's grant (with the options' token and keeper);
// the dialog points at the settings.
CapturePermissionFlow build_capture_permission_flow(DisplaySessionKind kind,
                                                    const CaptureOptions& options);

// One question on `flow`: the first failing run makes the request, the
// second makes it again and shows the dialog unless the check now passes,
// every later one shows the dialog.
bool run_capture_permission_flow(CapturePermissionFlow& flow);

// The capture guard's may-start hook: one question on a fresh flow.
bool check_capture_permission(const CaptureOptions& options);

// Opens a portal screen-cast session and closes it at once, so that the
// portal's grant and restore token are in place before the first capture.
// Blocks while the portal waits on the user.
void prime_screencast_permission(const CaptureOptions& options);

}  // namespace vindara
