#pragma once
// The vocabulary every subsystem uses to talk about one capture: what was asked
// for, how it failed, and what came back.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "utilities/agent_codes.h"
#include "utilities/geometry.h"
#include "utilities/rgba_image.h"

namespace vindara {

enum class CaptureFailure : std::uint8_t {
    NoSession = 0,
    PortalDenied = 1,
    WindowPickerUnavailable = 2,
    NoWindowEnumeration = 3,
    SelectionCancelled = 4,
    Unsupported = 5,
};

enum class CapturePermissionState : std::uint8_t {
    Ready = 0,
    Unsupported = 1,
    Denied = 2,
    NoSession = 3,
    WindowPickerUnavailable = 4,
};

// What the user asked of captures, handed down by the caller: the back-ends
// read no settings of their own.
struct CaptureOptions {
    bool include_cursor = false;         // the X11 route draws the pointer in
    bool include_window_shadow = false;  // a window cut from the screen keeps its frame
    // The portal's last grant, handed back so that the portal need not ask
    // the user again.
    std::optional<std::string> portal_restore_token;
    // Keeps the new grant a portal session hands out; empty to drop it.
    std::function<void(std::string_view)> keep_portal_restore_token;
};

std::string_view capture_mode_name(CaptureMode mode);
std::string_view capture_failure_name(CaptureFailure failure);
std::string_view permission_state_name(CapturePermissionState state);
// Append the name to `out`, for diagnostic lines and reports.
void write_capture_mode_name(CaptureMode mode, std::string& out);
void write_capture_failure_name(CaptureFailure failure, std::string& out);
void write_permission_state_name(CapturePermissionState state, std::string& out);

// Every state but Ready stops a capture with the matching failure.
std::optional<CaptureFailure> failure_for_permission(CapturePermissionState state);

// The monitor a frame covers; scale is pixels per logical unit.
struct CaptureMonitor {
    LogicalRect rect;
    double scale = 1.0;
    bool operator==(const CaptureMonitor&) const = default;
};

struct CapturedImage {
    LogicalRect logical_rect;  // where the image lies on the desktop
    // The block of the full frame it was cut from, in frame pixels; none for a
    // whole-screen frame.
    std::optional<LogicalRect> crop_rect;
    RgbaImage image;  // straight alpha, rows without gaps
    std::vector<CaptureMonitor> monitors;

    // The first monitor's scale, read as 1.0 when missing or not above 0.
    double scale() const;
};

// The result of one capture: an image or why there is none. Moved, never
// copied, on its way to the main thread: it holds a whole frame.
class CaptureOutcome {
  public:
    CaptureOutcome(CaptureFailure failure) : value_(failure) {}
    // `cause`: why, in one line, when the back-end knows more than the
    // failure says (a service that refused this program, and the remedy).
    CaptureOutcome(CaptureFailure failure, std::string cause)
        : value_(failure), cause_(std::move(cause)) {}
    CaptureOutcome(CapturedImage image) : value_(std::move(image)) {}

    bool is_image() const { return std::holds_alternative<CapturedImage>(value_); }
    std::optional<CaptureFailure> failure() const;
    // Empty unless the failure came with a cause.
    const std::string& failure_cause() const { return cause_; }
    CapturedImage& image() { return std::get<CapturedImage>(value_); }
    const CapturedImage& image() const { return std::get<CapturedImage>(value_); }

  private:
    std::variant<CapturedImage, CaptureFailure> value_;
    std::string cause_;
};

// A whole-screen frame of one monitor at the given scale: logical rectangle
// and monitor (0, 0, width / scale, height / scale).
CapturedImage whole_screen_image(RgbaImage image, double scale);

}  // namespace vindara
