/*
 * Takes a whole-screen capture through the screencast portal and PipeWire, each on its own
 * detached thread. open_screencast_session starts the portal handshake thread and waits for its
 * reply, which carries a node id, a size and a close sender. capture_screen_pipewire then starts a
 * PipeWire thread on that node and waits for one message. Afterwards it sets the shared stop flag,
 * drops the message receiver and signals the portal to close, and only then converts the frame to
 * RGBA. PortalBackend exposes this path as a CaptureBackend, built from a copy of the options.
 */
#include "capture/portal_capture.h"

#include "capture/capture_probe.h"
#include "capture/engine/frame_conversion.h"
#include "utilities/thread.h"
#include "utilities/workers.h"

namespace vindara {

namespace {

// How soon a wait on the portal notices that the agent quits.
constexpr std::chrono::milliseconds kQuitCheckInterval{100};

// Only a cancelled request counts as denied; every other portal failure kind becomes Unsupported.
CaptureFailure capture_failure_for(const PortalFailure& failure) {
    return failure.kind == PortalFailure::Kind::Cancelled ? CaptureFailure::PortalDenied
                                                          : CaptureFailure::Unsupported;
}

class PortalBackend final : public CaptureBackend {
  public:
    explicit PortalBackend(CaptureOptions options) : options_(std::move(options)) {}
    std::string_view name() const override { return "portal"; }
    CaptureOutcome capture_full_screen() override { return capture_screen_pipewire(options_); }

  private:
    CaptureOptions options_;
};

}  // namespace

// The close receiver sits behind a shared pointer inside the thread lambda and is moved out only
// once the thread body runs.
PortalHandshake spawn_portal_handshake(ScreencastRequest request) {
    auto [reply_sender, reply_receiver] = make_channel<PortalReply>();
    auto [close_sender, close_receiver] = make_channel<PortalCloseSignal>();
    // A thread that cannot start takes its channel ends with it, so the wait
    // that follows ends at once.
    (void)spawn_detached_thread(
        "vindara-portal", [request = std::move(request), reply = std::move(reply_sender),
                           close = std::make_shared<Receiver<PortalCloseSignal>>(
                               std::move(close_receiver))]() mutable {
            run_portal_handshake_thread(std::move(request), std::move(reply), std::move(*close));
        });
    return PortalHandshake{std::move(reply_receiver), std::move(close_sender)};
}

PortalReply wait_portal_reply(Receiver<PortalReply> reply, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::optional<PortalReply> message;
    // The portal waits on the user for minutes; an agent that quits meanwhile
    // stops waiting too, so that the answer is never kept into settings that
    // are being taken down.
    while (!workers_asked_to_stop()) {
        // Each wait lasts at most kQuitCheckInterval and never passes the deadline. With a 250 ms
        // timeout that gives waits of 100, 100 and 50 ms, and the last one ends the loop because
        // it equals the deadline.
        const auto slice =
            std::min(deadline, std::chrono::steady_clock::now() + kQuitCheckInterval);
        const ReceiveStatus status = reply.receive_until(message, slice);
        if (status == ReceiveStatus::Value) return std::move(*message);
        // Disconnected means the handshake thread dropped its sender without replying.
        if (status == ReceiveStatus::Disconnected || slice == deadline) break;
    }
    // Quitting, a dropped thread and a timeout all give this Message failure, which
    // capture_failure_for turns into Unsupported.
    return PortalFailure{PortalFailure::Kind::Message, "the portal did not answer in time"};
}

Result<ScreencastSession, CaptureFailure> open_screencast_session(CaptureMode mode,
                                                                  const CaptureOptions& options) {
    const bool window = mode == CaptureMode::Window;
    // Without a portal session the window-helper check is never reached, so NoSession wins over
    // WindowPickerUnavailable.
    if (!portal_capture_possible()) return Unexpected(CaptureFailure::NoSession);
    if (window && !detect_window_helper()) {
        return Unexpected(CaptureFailure::WindowPickerUnavailable);
    }
    ScreencastRequest request;
    request.window = window;
    // The portal refuses the whole request over a token that is not a UUID
    // (one written by hand, say), so such a token counts as none: the user is
    // asked once more and a good token replaces it.
    if (const auto& token = options.portal_restore_token;
        token && g_uuid_string_is_valid(token->c_str())) {
        request.restore_token = *token;
    }

    PortalHandshake handshake = spawn_portal_handshake(std::move(request));
    PortalReply reply = wait_portal_reply(std::move(handshake.reply), kPortalReplyTimeout);
    if (const auto* failure = std::get_if<PortalFailure>(&reply)) {
        // No ScreencastSession will carry the close sender on this path, so the close signal is
        // sent here before returning.
        handshake.close.send(PortalCloseSignal{});
        return Unexpected(capture_failure_for(*failure));
    }
    auto& stream = std::get<ScreencastStream>(reply);
    // The new token is handed on only when the portal sent one and a callback was given.
    if (stream.restore_token && options.keep_portal_restore_token) {
        options.keep_portal_restore_token(*stream.restore_token);
    }
    return ScreencastSession{std::move(handshake.close),
                             std::move(stream.restore_token),
                             stream.node_id,
                             stream.width,
                             stream.height,
                             stream.window_source};
}

Result<PipewireCapture> spawn_pipewire_capture(std::uint32_t node_id,
                                               std::chrono::milliseconds frame_deadline) {
    auto [sender, receiver] = make_channel<PipewireMessage>();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto started = spawn_detached_thread(
        "vindara-pipewire", [node_id, frame_deadline, sender = std::move(sender), stop]() mutable {
            run_pipewire_capture_thread(node_id, std::move(sender), std::move(stop),
                                        frame_deadline);
        });
    // A thread that fails to start is reported with the spawn's own error, and no stop flag is
    // returned.
    if (!started) return Unexpected(started.error());
    return PipewireCapture{std::move(receiver), std::move(stop)};
}

PipewireWait wait_pipewire_frame(PipewireCapture& capture, std::chrono::milliseconds timeout) {
    std::optional<PipewireMessage> message;
    switch (capture.messages.receive_for(message, timeout)) {
        case ReceiveStatus::Value:
            break;
        case ReceiveStatus::TimedOut:
            // Only the timeout sets the stop flag. A disconnected channel means the thread has
            // already ended.
            capture.stop->store(true);
            return PipewireFailure::NoFrameInTime;
        case ReceiveStatus::Disconnected:
            return PipewireFailure::ThreadEnded;
    }
    if (auto* frame = std::get_if<PipewireFrame>(&*message)) return std::move(*frame);
    // Any message that is not a frame is an error, so only its failure code is passed on.
    return std::get<PipewireError>(*message).code;
}

CaptureOutcome capture_screen_pipewire(const CaptureOptions& options,
                                       std::chrono::milliseconds frame_deadline) {
    auto session = open_screencast_session(CaptureMode::Screen, options);
    if (!session) return session.error();
    // Dropping the close sender on every way out closes the portal session.
    Sender<PortalCloseSignal> close = std::move(session->close);

    auto capture = spawn_pipewire_capture(session->node_id, frame_deadline);
    if (!capture) {
        close.send(PortalCloseSignal{});
        return CaptureFailure::Unsupported;
    }
    PipewireWait result = wait_pipewire_frame(*capture, kPipewireFrameTimeout);
    // The stop flag is set even after a frame arrived, so the thread leaves its loop. The receiver
    // is dropped before the portal is told to close.
    capture->stop->store(true);
    capture->messages.reset();
    close.send(PortalCloseSignal{});
    close.reset();

    if (const auto* failure = std::get_if<PipewireFailure>(&result)) {
        // A missing frame in time is reported as PortalDenied. ThreadEnded and UnreadableBuffers
        // both become Unsupported.
        return *failure == PipewireFailure::NoFrameInTime ? CaptureFailure::PortalDenied
                                                          : CaptureFailure::Unsupported;
    }
    PipewireFrame frame = std::move(std::get<PipewireFrame>(result));
    auto image = convert_frame_to_rgba(frame.format, frame.bytes, frame.width, frame.height);
    // The packed bytes are no longer needed once the RGBA image exists.
    frame.bytes = {};
    if (!image) return CaptureFailure::Unsupported;
    return whole_screen_image(std::move(*image), 1.0);
}

std::unique_ptr<CaptureBackend> make_portal_capture_backend(const CaptureOptions& options) {
    // Returns null rather than a backend whose every capture would fail with NoSession.
    if (!portal_capture_possible()) return nullptr;
    return std::make_unique<PortalBackend>(options);
}

}  // namespace vindara
