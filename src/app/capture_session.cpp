#include "app/capture_session.h"

namespace vindara {

bool CaptureSession::begin(CaptureMode mode) {
    std::lock_guard lock(mutex_);
    if (mode_) return false;
    mode_ = mode;
    began_at_ = std::chrono::steady_clock::now();
    ended_at_.reset();
    return true;
}

std::optional<CaptureMode> CaptureSession::mode() const {
    std::lock_guard lock(mutex_);
    return mode_;
}

void CaptureSession::end() {
    std::lock_guard lock(mutex_);
    if (mode_) ended_at_ = std::chrono::steady_clock::now();
    mode_.reset();
}

bool CaptureSession::held_at(std::chrono::steady_clock::time_point when) const {
    std::lock_guard lock(mutex_);
    if (mode_) return when >= began_at_;
    return ended_at_ && when >= began_at_ && when <= *ended_at_;
}

void CaptureSession::store_last_capture(std::shared_ptr<const LastCapture> capture) {
    std::lock_guard lock(mutex_);
    last_ = std::move(capture);
}

std::shared_ptr<const LastCapture> CaptureSession::last_capture() const {
    std::lock_guard lock(mutex_);
    return last_;
}

CaptureSession& capture_session() {
    static CaptureSession session;
    return session;
}

bool begin_capture_session(CaptureMode mode) {
    return capture_session().begin(mode);
}
std::optional<CaptureMode> capture_session_mode() {
    return capture_session().mode();
}
void end_capture_session() {
    capture_session().end();
}
bool capture_session_held_at(std::chrono::steady_clock::time_point when) {
    return capture_session().held_at(when);
}
void store_last_capture(std::shared_ptr<const LastCapture> capture) {
    capture_session().store_last_capture(std::move(capture));
}
std::shared_ptr<const LastCapture> last_capture() {
    return capture_session().last_capture();
}

}  // namespace vindara
