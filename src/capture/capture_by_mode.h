#pragma once
// A capture asked for by mode, turned into one outcome: windows and displays
// are cut out of a full-screen frame taken through the capture's route; a
// region's is the whole frame, on which the main thread runs the selection.

#include <cstdint>

#include "capture/capture_backend.h"
#include "capture/capture_queue.h"
#include "capture/capture_types.h"

namespace vindara {

// Through `route`, on any thread. For a region this is only the full-screen
// frame: the selection overlay and the crop run on the GTK main thread
// (region_capture.h).
CaptureOutcome capture_by_mode(CaptureMode mode, CaptureBackend& route,
                               const CaptureOptions& options);
// The primary display (the first when none is marked); the whole screen when
// displays cannot be listed.
CaptureOutcome capture_primary_display(CaptureBackend& route);
// The display with that id, else the primary one (the first when none is
// marked); the whole screen when displays cannot be listed.
CaptureOutcome capture_display_by_id(std::int32_t display_id, CaptureBackend& route);

// For callers that hold no route: ask the session's question, then capture.
CaptureOutcome capture_by_mode(CaptureMode mode, const CaptureOptions& options);
CaptureOutcome capture_full_screen(const CaptureOptions& options);

// Bodies of the capture threads: ask the capture's one question, capture,
// leave exactly one record in the queue (for a region its frame, for the
// main thread's selection), give freed memory back to the system.
void run_capture_worker(SharedCaptureQueue queue, CaptureMode mode, const CaptureOptions& options);
void run_display_capture_worker(SharedCaptureQueue queue, std::int32_t display_id,
                                const CaptureOptions& options);

// Start those bodies as workers (utilities/workers.h) named "vindara-capture".
// When none can be started, the agent quitting included, the outcome
// (Unsupported) is queued at once, so the caller still gets its one outcome.
void start_capture_worker(SharedCaptureQueue queue, CaptureMode mode, CaptureOptions options);
void start_display_capture_worker(SharedCaptureQueue queue, std::int32_t display_id,
                                  CaptureOptions options);

inline constexpr const char* kCaptureThreadName = "vindara-capture";

}  // namespace vindara
