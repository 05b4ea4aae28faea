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

class CaptureSession {
  public:
    using MayStartHook = std::function<bool()>;

    explicit CaptureSession(MayStartHook may_start) : may_start_(std::move(may_start)) {}

    // True when the capture may start; the guard then holds `mode` until end().
    // The hook runs without the lock held, since it may open dialogs or talk
    // to the desktop.
    bool begin(CaptureMode mode);
    // The running capture's mode; none when idle.
    std::optional<CaptureMode> mode() const;
    void end();
    // Whether `when` falls while a capture held the guard: the running one, or
    // the last one, which may have ended since.
    bool held_at(std::chrono::steady_clock::time_point when) const;

    void store_last_capture(std::shared_ptr<const LastCapture> capture);
    std::shared_ptr<const LastCapture> last_capture() const;

  private:
    MayStartHook may_start_;
    mutable std::mutex mutex_;
    std::optional<CaptureMode> mode_;
    std::chrono::steady_clock::time_point began_at_{};
    std::optional<std::chrono::steady_clock::time_point> ended_at_;
    std::shared_ptr<const LastCapture> last_;
};

// The process-wide guard, made on first use with the capture permission check
// as its hook.
CaptureSession& capture_session();
// Replaces the process-wide guard's hook (the agent installs the permission
// check; the self-test and tests install their own).
void set_capture_permission_hook(CaptureSession::MayStartHook hook);

bool begin_capture_session(CaptureMode mode);
std::optional<CaptureMode> capture_session_mode();
void end_capture_session();
bool capture_session_held_at(std::chrono::steady_clock::time_point when);
void store_last_capture(std::shared_ptr<const LastCapture> capture);
std::shared_ptr<const LastCapture> last_capture();

}  // namespace vindara
