#pragma once
// The desktop portal's ScreenCast route: a portal session with the stored
// restore token, one frame from its PipeWire stream, converted to RGBA. Each
// capture runs two detached worker threads, "vindara-portal" for the portal
// handshake and "vindara-pipewire" for the stream, and talks to them only
// through channels and a stop flag.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "capture/capture_backend.h"
#include "capture/pipewire_stream.h"
#include "capture/screencast_portal.h"
#include "utilities/channel.h"
#include "utilities/result.h"

namespace vindara {

inline constexpr std::chrono::seconds kPortalReplyTimeout{300};
inline constexpr std::chrono::seconds kPipewireFrameTimeout{300};

// An open portal session. Dropping the close sender (or sending on it) makes
// the handshake thread close the session on the portal.
struct ScreencastSession {
    Sender<PortalCloseSignal> close;
    std::optional<std::string> restore_token;
    std::uint32_t node_id = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool window_source = false;
};

// Opens a session with the options' restore token, handing the portal's new
// one to the options' keeper. Blocks for up to five minutes (the portal's
// dialog waits on the user). Window asks the portal for a window; every other
// mode for a monitor.
Result<ScreencastSession, CaptureFailure> open_screencast_session(CaptureMode mode,
                                                                  const CaptureOptions& options);

struct PortalHandshake {
    Receiver<PortalReply> reply;
    Sender<PortalCloseSignal> close;
};
PortalHandshake spawn_portal_handshake(ScreencastRequest request);
// The thread's reply, or a Message failure when none came in time.
PortalReply wait_portal_reply(Receiver<PortalReply> reply, std::chrono::milliseconds timeout);

struct PipewireCapture {
    Receiver<PipewireMessage> messages;
    std::shared_ptr<std::atomic<bool>> stop;
};
// The stream thread gives up when no frame came within `frame_deadline`.
Result<PipewireCapture> spawn_pipewire_capture(
    std::uint32_t node_id, std::chrono::milliseconds frame_deadline = kPipewireFrameDeadline);

// A frame, or why none came (NoFrameInTime also when the wait itself ran
// out).
using PipewireWait = std::variant<PipewireFrame, PipewireFailure>;
PipewireWait wait_pipewire_frame(PipewireCapture& capture, std::chrono::milliseconds timeout);

// The whole capture: session, frame, conversion; PortalDenied when the
// stream sent no frame within `frame_deadline`.
CaptureOutcome capture_screen_pipewire(
    const CaptureOptions& options,
    std::chrono::milliseconds frame_deadline = kPipewireFrameDeadline);

// The portal route, or null when it cannot be used.
std::unique_ptr<CaptureBackend> make_portal_capture_backend(const CaptureOptions& options);

}  // namespace vindara
