#include "capture/capture_by_mode.h"

#include <malloc.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "capture/capture_backend.h"
#include "capture/capture_crop.h"
#include "capture/capture_probe.h"
#include "capture/x11_capture.h"
#include "utilities/panic.h"
#include "utilities/thread.h"

namespace vindara {

namespace {

CaptureOutcome crop_outcome(CaptureOutcome frame, const CaptureRect& rect) {
    if (!frame.is_image()) return frame;
    return crop_or_whole(std::move(frame.image()), rect);
}

CaptureOutcome capture_display(std::vector<RandrMonitor> displays,
                               std::optional<std::int32_t> wanted, const CaptureOptions& options) {
    if (displays.empty()) return capture_full_screen(options);
    auto target = displays.end();
    if (wanted) {
        target = std::find_if(displays.begin(), displays.end(),
                              [&](const RandrMonitor& m) { return m.id == *wanted; });
    }
    if (target == displays.end()) {
        target = std::find_if(displays.begin(), displays.end(),
                              [](const RandrMonitor& m) { return m.primary; });
    }
    if (target == displays.end()) target = displays.begin();
    return crop_outcome(capture_full_screen(options),
                        CaptureRect{target->x, target->y, target->width, target->height});
}

void deliver(const SharedCaptureQueue& queue, CaptureOutcome outcome) {
    queue->push(std::move(outcome));
    // A full frame was just freed; hand the pages back rather than keep them.
    malloc_trim(0);
}

}  // namespace

CaptureOutcome capture_full_screen(const CaptureOptions& options) {
    return select_capture_backend(SessionEnvironment::current(), options)->capture_full_screen();
}

CaptureOutcome capture_by_mode(CaptureMode mode, const CaptureOptions& options) {
    switch (mode) {
        case CaptureMode::Window:
            return capture_active_window(options);
        case CaptureMode::Screen:
            return capture_full_screen(options);
        case CaptureMode::Display:
            return capture_primary_display(options);
        case CaptureMode::Region:
            break;
    }
    // A region needs the overlay on the main thread; its callers run it
    // themselves and never hand it to a worker.
    panic("capture_by_mode: a region is not captured by mode");
}

CaptureOutcome capture_active_window(const CaptureOptions& options) {
    auto backend = select_capture_backend(SessionEnvironment::current(), options);
    if (auto own = backend->capture_active_window()) return std::move(*own);

    // Any other session finds the window through X11 (XWayland included).
    std::optional<WindowInfo> window = find_active_window();
    if (!window) {
        auto largest = find_largest_window();
        if (!largest.empty()) window = std::move(largest.front());
    }
    if (!window) return CaptureFailure::NoWindowEnumeration;
    const CaptureRect rect = window_capture_rect(*window, options.include_window_shadow);
    return crop_outcome(backend->capture_full_screen(), rect);
}

CaptureOutcome capture_primary_display(const CaptureOptions& options) {
    return capture_display(list_capture_displays(), std::nullopt, options);
}

CaptureOutcome capture_display_by_id(std::int32_t display_id, const CaptureOptions& options) {
    return capture_display(list_capture_displays(), display_id, options);
}

void run_capture_worker(SharedCaptureQueue queue, CaptureMode mode, const CaptureOptions& options) {
    const auto state = probe_capture_permission(mode);
    if (auto failure = failure_for_permission(state)) {
        deliver(queue, *failure);
        return;
    }
    deliver(queue, capture_by_mode(mode, options));
}

void run_display_capture_worker(SharedCaptureQueue queue, std::int32_t display_id,
                                const CaptureOptions& options) {
    const auto state = probe_capture_permission(CaptureMode::Display);
    if (auto failure = failure_for_permission(state)) {
        deliver(queue, *failure);
        return;
    }
    deliver(queue, capture_display_by_id(display_id, options));
}

void start_capture_worker(SharedCaptureQueue queue, CaptureMode mode, CaptureOptions options) {
    auto started = spawn_detached_thread(kCaptureThreadName,
                                         [queue, mode, options = std::move(options)]() mutable {
                                             run_capture_worker(std::move(queue), mode, options);
                                         });
    if (!started) deliver(queue, CaptureFailure::Unsupported);
}

void start_display_capture_worker(SharedCaptureQueue queue, std::int32_t display_id,
                                  CaptureOptions options) {
    auto started = spawn_detached_thread(
        kCaptureThreadName, [queue, display_id, options = std::move(options)]() mutable {
            run_display_capture_worker(std::move(queue), display_id, options);
        });
    if (!started) deliver(queue, CaptureFailure::Unsupported);
}

}  // namespace vindara
