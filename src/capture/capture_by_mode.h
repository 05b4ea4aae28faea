#pragma once
// A capture asked for by mode, turned into one outcome: the route is chosen by
// the session, and windows and displays are cut out of a full-screen frame.

#include <cstdint>

#include "capture/capture_queue.h"
#include "capture/capture_types.h"

namespace vindara {

// Window, Screen or Display, on any thread. A region is no mode of this:
// it runs the selection overlay on the GTK main thread (region_capture.h).
CaptureOutcome capture_by_mode(CaptureMode mode, const CaptureOptions& options);

// The whole desktop through the session's route.
CaptureOutcome capture_full_screen(const CaptureOptions& options);
CaptureOutcome capture_active_window(const CaptureOptions& options);
// The primary display (the first when none is marked); the whole screen when
// displays cannot be listed.
CaptureOutcome capture_primary_display(const CaptureOptions& options);
// The display with that id, else as capture_primary_display.
CaptureOutcome capture_display_by_id(std::int32_t display_id, const CaptureOptions& options);

// Bodies of the capture threads: probe, capture, leave exactly one outcome in
// the queue, give freed memory back to the system.
void run_capture_worker(SharedCaptureQueue queue, CaptureMode mode, const CaptureOptions& options);
void run_display_capture_worker(SharedCaptureQueue queue, std::int32_t display_id,
                                const CaptureOptions& options);

// Start those bodies on a detached thread named "vindara-capture". When no
// thread can be started the outcome (Unsupported) is queued at once, so the
// caller still gets its one outcome.
void start_capture_worker(SharedCaptureQueue queue, CaptureMode mode, CaptureOptions options);
void start_display_capture_worker(SharedCaptureQueue queue, std::int32_t display_id,
                                  CaptureOptions options);

inline constexpr const char* kCaptureThreadName = "vindara-capture";

}  // namespace vindara
