#pragma once
// The one-capture-at-a-time guard. It also keeps the last successful capture
// (as PNG bytes) for "copy last capture".

#include <chrono>
#include <cstdint>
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
    // True when no capture runs; the guard then holds `mode` until end().
    // Whether the capture can run on this session is the capture's own one
    // question, asked once it holds the guard.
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
    mutable std::mutex mutex_;
    std::optional<CaptureMode> mode_;
    std::chrono::steady_clock::time_point began_at_{};
    std::optional<std::chrono::steady_clock::time_point> ended_at_;
    std::shared_ptr<const LastCapture> last_;
};

// The process-wide guard, made on first use.
CaptureSession& capture_session();

bool begin_capture_session(CaptureMode mode);
std::optional<CaptureMode> capture_session_mode();
void end_capture_session();
bool capture_session_held_at(std::chrono::steady_clock::time_point when);
void store_last_capture(std::shared_ptr<const LastCapture> capture);
std::shared_ptr<const LastCapture> last_capture();

}  // namespace vindara
