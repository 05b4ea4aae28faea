/*
 * Gives the capture enums their printable names, maps permission states to capture failures, and
 * implements the small helpers of CapturedImage and CaptureOutcome. The name functions return
 * views of string literals, and the write_ forms append those same names to the caller's string.
 */
#include "capture/capture_types.h"

namespace vindara {

std::string_view capture_mode_name(CaptureMode mode) {
    switch (mode) {
        case CaptureMode::Region:
            return "Region";
        case CaptureMode::Window:
            return "Window";
        case CaptureMode::Screen:
            return "Screen";
        case CaptureMode::Display:
            return "Display";
    }
    // Reached only for a value outside the named enumerators, as after a cast; the same holds for
    // the two "Unknown" returns below.
    return "Unknown";
}

std::string_view capture_failure_name(CaptureFailure failure) {
    switch (failure) {
        case CaptureFailure::NoSession:
            return "NoSession";
        case CaptureFailure::PortalDenied:
            return "PortalDenied";
        case CaptureFailure::WindowPickerUnavailable:
            return "WindowPickerUnavailable";
        case CaptureFailure::NoWindowEnumeration:
            return "NoWindowEnumeration";
        case CaptureFailure::SelectionCancelled:
            return "SelectionCancelled";
        case CaptureFailure::Unsupported:
            return "Unsupported";
    }
    return "Unknown";
}

std::string_view permission_state_name(CapturePermissionState state) {
    switch (state) {
        case CapturePermissionState::Ready:
            return "Ready";
        case CapturePermissionState::Unsupported:
            return "Unsupported";
        case CapturePermissionState::Denied:
            return "Denied";
        case CapturePermissionState::NoSession:
            return "NoSession";
        case CapturePermissionState::WindowPickerUnavailable:
            return "WindowPickerUnavailable";
    }
    return "Unknown";
}

void write_capture_mode_name(CaptureMode mode, std::string& out) {
    out += capture_mode_name(mode);
}

void write_capture_failure_name(CaptureFailure failure, std::string& out) {
    out += capture_failure_name(failure);
}

void write_permission_state_name(CapturePermissionState state, std::string& out) {
    out += permission_state_name(state);
}

// Each state but Ready maps to the failure of the same name, except Denied, which becomes
// PortalDenied.
std::optional<CaptureFailure> failure_for_permission(CapturePermissionState state) {
    switch (state) {
        case CapturePermissionState::Ready:
            return std::nullopt;
        case CapturePermissionState::Unsupported:
            return CaptureFailure::Unsupported;
        case CapturePermissionState::Denied:
            return CaptureFailure::PortalDenied;
        case CapturePermissionState::NoSession:
            return CaptureFailure::NoSession;
        case CapturePermissionState::WindowPickerUnavailable:
            return CaptureFailure::WindowPickerUnavailable;
    }
    // An out-of-range state becomes Unsupported rather than none, so it still stops the capture.
    return CaptureFailure::Unsupported;
}

double CapturedImage::scale() const {
    // Only the first monitor counts. A scale of zero, a negative scale, NaN or no monitor at all
    // reads as 1.0, so dividing by it stays finite.
    if (!monitors.empty() && monitors.front().scale > 0) return monitors.front().scale;
    return 1.0;
}

std::optional<CaptureFailure> CaptureOutcome::failure() const {
    // For an image get_if gives null, and so none is returned.
    if (const auto* failure = std::get_if<CaptureFailure>(&value_)) return *failure;
    return std::nullopt;
}

CapturedImage whole_screen_image(RgbaImage image, double scale) {
    // Example: a 3840x2160 image at scale 2 gives a 1920x1080 logical rectangle and monitor at the
    // origin; a scale of 0 or below is taken as 1.
    const double s = scale > 0 ? scale : 1.0;
    const double w = image.width / s;
    const double h = image.height / s;
    CapturedImage result;
    // crop_rect is left unset, which marks a whole-screen frame.
    result.logical_rect = {0, 0, w, h};
    result.image = std::move(image);
    result.monitors = {CaptureMonitor{{0, 0, w, h}, s}};
    return result;
}

}  // namespace vindara
