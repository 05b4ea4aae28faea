#pragma once
// The one-capture-at-a-time guard. It also keeps the last successful capture
// (as PNG bytes) for "copy last capture".

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "utilities/agent_codes.h"

namespace vindara {

struct LastCapture {
    std::vector<std::uint8_t> png;  // empty when the encoding failed
};

// When a shortcut press was made. Every back-end gives a steady-clock moment
// (on X11 the server's time of the press mapped onto the steady clock, which
// may be late by the mapping's delivery delay); X11 also gives the server's
// time itself.
struct PressMoment {
    std::chrono::steady_clock::time_point at;
    std::optional<std::uint32_t> server_time = std::nullopt;
};

// The moments one capture held the guard: from `began` to `ended` (none while
// it runs). A region's selection that ended by a key or button on X11 also
// leaves the server's time of that input: the user saw the capture end then,
// before the completion released the guard.
struct GuardSpan {
    std::chrono::steady_clock::time_point began;
    std::optional<std::chrono::steady_clock::time_point> ended = std::nullopt;
    std::optional<std::uint32_t> ending_input_time = std::nullopt;
};

// Whether a press was made while the span held the guard. Server times are
// compared where both sides have one, as the server ordered the press and the
// input that ended the selection; a press in the same millisecond as that
// input counts as made before it. Otherwise the steady moments decide, the
// end being the guard's release.
bool made_while_held(const GuardSpan& span, const PressMoment& press);

class CaptureSession {
  public:
    using MayStartHook = std::function<bool()>;

    explicit CaptureSession(MayStartHook may_start = {}) : may_start_(std::move(may_start)) {}

    // True when no capture runs and the hook agrees; the guard then holds
    // `mode` until end(). The hook runs without the lock held, on the caller's
    // thread, since it may show a dialog. Which route the capture takes is the
    // capture's own one question, asked once it holds the guard.
    bool begin(CaptureMode mode);
    // The running capture's mode; none when idle.
    std::optional<CaptureMode> mode() const;
    void end();
    // The server's time of the input that ended the running capture's
    // selection (X11 only); kept with the capture once it ends.
    void record_ending_input(std::uint32_t server_time);
    // Whether `press` was made while a capture held the guard: the running
    // one, or the last one, which may have ended since.
    bool held_at(const PressMoment& press) const;

    void store_last_capture(std::shared_ptr<const LastCapture> capture);
    std::shared_ptr<const LastCapture> last_capture() const;

  private:
    MayStartHook may_start_;
    mutable std::mutex mutex_;
    std::optional<CaptureMode> mode_;
    // The running capture's span, or the last one's; none before the first.
    std::optional<GuardSpan> span_;
    std::shared_ptr<const LastCapture> last_;
};

// The process-wide guard, made on first use with the capture permission
// check as its hook.
CaptureSession& capture_session();

bool begin_capture_session(CaptureMode mode);
std::optional<CaptureMode> capture_session_mode();
void end_capture_session();
void record_capture_ending_input(std::uint32_t server_time);
bool capture_session_held_at(const PressMoment& press);
void store_last_capture(std::shared_ptr<const LastCapture> capture);
std::shared_ptr<const LastCapture> last_capture();

}  // namespace vindara
