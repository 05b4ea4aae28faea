#pragma once
// The question the capture guard asks before every capture: may one start?
// On X11 always; on Wayland when the portal's screen-cast route can be tried.
// Otherwise the flow asks for the portal's grant and, when asked again on the
// same flow, sends the user to the system settings.

#include <cstdint>
#include <functional>

#include "capture/capture_types.h"
#include "capture/session_environment.h"
#include "settings/app_settings.h"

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
CapturePermissionFlow new_capture_permission_flow();
// The check passes on X11, else when the portal route can be tried (read
// afresh at every check); the request primes the portal's grant; the dialog
// points at the system settings.
CapturePermissionFlow build_capture_permission_flow(DisplaySessionKind kind);

// One question on `flow`: the first failing run makes the request, the
// second makes it again and shows the dialog unless the check now passes,
// every later one shows the dialog.
bool run_capture_permission_flow(CapturePermissionFlow& flow);

// The capture guard's may-start hook: one question on a fresh flow. Only the
// environment is read; nothing is asked on the bus and nothing waits.
bool check_capture_permission();

// Opens a portal screen-cast session and closes it at once, so that the
// portal's grant and restore token are in place before the first capture.
// Blocks while the portal waits on the user.
void prime_screencast_permission();

// The portal's grant as `settings` keeps it: the stored restore token, and a
// keeper that stores a new one there (`settings` must outlive the options).
CaptureOptions portal_grant_options(const AppSettings& settings);

}  // namespace vindara
