/*
 * Allows one capture at a time behind a mutex: begin claims a mode and opens a new span, end
 * clears the mode and stamps the span's end, and held_at tests a hotkey press against that span.
 * The span outlives its capture, so presses drained after end() still match it.
 */
#include "app/capture_session.h"

#include "hotkey/shortcut_handles.h"
#include "permissions/capture_permission.h"

namespace vindara {

bool made_while_held(const GuardSpan& span, const PressMoment& press) {
    if (press.at < span.began) return false;
    // Where both server times exist they alone decide, so a late steady-clock mapping of the press
    // cannot move it past the ending input.
    if (press.server_time && span.ending_input_time)
        return server_time_since(*span.ending_input_time, *press.server_time) <= 0;
    // No end yet means the capture still runs, so every press since `began` counts.
    return !span.ended || press.at <= *span.ended;
}

bool CaptureSession::begin(CaptureMode mode) {
    {
        std::lock_guard lock(mutex_);
        if (mode_) return false;
    }
    // A declining hook leaves the guard idle; with no hook every begin gets this far.
    if (may_start_ && !may_start_()) return false;
    std::lock_guard lock(mutex_);
    // Another caller may have begun while the hook ran.
    if (mode_) return false;
    mode_ = mode;
    // Replaces the last span, dropping its end and its ending input time.
    span_ = GuardSpan{.began = std::chrono::steady_clock::now()};
    return true;
}

std::optional<CaptureMode> CaptureSession::mode() const {
    std::lock_guard lock(mutex_);
    return mode_;
}

void CaptureSession::end() {
    std::lock_guard lock(mutex_);
    if (mode_ && span_) span_->ended = std::chrono::steady_clock::now();
    mode_.reset();
}

void CaptureSession::record_ending_input(std::uint32_t server_time) {
    std::lock_guard lock(mutex_);
    // Ignored once idle, so a time arriving after end() never attaches to the finished span.
    if (mode_ && span_) span_->ending_input_time = server_time;
}

bool CaptureSession::held_at(const PressMoment& press) const {
    std::lock_guard lock(mutex_);
    return span_ && made_while_held(*span_, press);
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
    static CaptureSession session(check_capture_permission);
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
void record_capture_ending_input(std::uint32_t server_time) {
    capture_session().record_ending_input(server_time);
}
bool capture_session_held_at(const PressMoment& press) {
    return capture_session().held_at(press);
}
void store_last_capture(std::shared_ptr<const LastCapture> capture) {
    capture_session().store_last_capture(std::move(capture));
}
std::shared_ptr<const LastCapture> last_capture() {
    return capture_session().last_capture();
}

}  // namespace vindara
