#pragma once
// KDE's KWin ScreenShot2 route: KWin writes the image into a pipe whose write
// end travels with the method call, and describes it in the reply. Each
// operation opens its own session-bus connection and releases it before
// returning; nothing is cached between calls.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "capture/capture_backend.h"
#include "capture/kwin_decode.h"
#include "utilities/desktop.h"
#include "utilities/glib_ptr.h"

namespace vindara {

inline constexpr std::string_view kKwinScreenshotPath = "/org/kde/KWin/ScreenShot2";
inline constexpr std::string_view kKwinScreenshotInterface = "org.kde.KWin.ScreenShot2";

// How long one capture may take, call and reading together. KWin answers a
// non-interactive capture at once; a compositor that stalls, or a writer that
// never closes the pipe, must not hold the capture guard for ever.
inline constexpr std::chrono::milliseconds kKwinCaptureTimeout{30000};

// The session bus: DBUS_SESSION_BUS_ADDRESS, else the socket "bus" in
// XDG_RUNTIME_DIR, else in /run/user/<uid>.
std::string session_bus_address(const std::optional<std::string>& bus_address,
                                const std::optional<std::string>& runtime_dir, unsigned uid);
std::string session_bus_address();

// Whether KWin's screenshot service can be asked now: false without
// WAYLAND_DISPLAY (and then the bus is not touched), else kwin_is_running().
bool kwin_screenshot_available();
// Whether org.kde.KWin has an owner on the session bus; every failure is false.
bool kwin_is_running();

// The options sent with every capture: {"native-resolution": <true>}.
GVariantPtr kwin_screenshot_options();

// KWin's answer to a program it does not let take screenshots: one that no
// installed desktop entry (listing the screenshot interface) starts.
inline constexpr std::string_view kKwinNotAuthorisedError =
    "org.kde.KWin.ScreenShot2.Error.NoAuthorized";

// Why a capture gave no image. Either way the user is told Unsupported.
enum class KwinCaptureError {
    Failed,         // nothing more to say
    NotAuthorised,  // KWin refused this program; a line saying so was printed
};

// KWin's refusal and its remedy, in one line, for the executable named.
std::string kwin_refusal_cause(const std::string& executable);
// The same for this process's executable.
std::string kwin_refusal_cause();

// All screens, and the window KWin holds active.
Result<KwinScreenshot, KwinCaptureError> kwin_capture_workspace(
    std::chrono::milliseconds timeout = kKwinCaptureTimeout);
Result<KwinScreenshot, KwinCaptureError> kwin_capture_active_window(
    std::chrono::milliseconds timeout = kKwinCaptureTimeout);

// The outcome a capture of either kind stands for: a refusal keeps its cause.
CaptureOutcome kwin_outcome(Result<KwinScreenshot, KwinCaptureError> shot);

// The KWin route; never null.
std::unique_ptr<CaptureBackend> make_kwin_capture_backend();

}  // namespace vindara
