#include "capture/capture_by_mode.h"

#include <malloc.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "capture/capture_backend.h"
#include "capture/capture_crop.h"
#include "capture/capture_probe.h"
#include "capture/region_capture.h"
#include "capture/x11_capture.h"
#include "settings/app_settings.h"
#include "utilities/thread.h"

namespace vindara {

namespace {

CaptureOutcome crop_outcome(CaptureOutcome frame, const CaptureRect& rect) {
    if (!frame.is_image()) return frame;
    return crop_or_whole(std::move(frame.image()), rect);
}

CaptureOutcome capture_display(std::vector<RandrMonitor> displays,
                               std::optional<std::int32_t> wanted) {
    if (displays.empty()) return capture_full_screen();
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
    return crop_outcome(capture_full_screen(),
                        CaptureRect{target->x, target->y, target->width, target->height});
}

void deliver(const SharedCaptureQueue& queue, CaptureOutcome outcome) {
    queue->push(std::move(outcome));
    // A full frame was just freed; hand the pages back rather than keep them.
    malloc_trim(0);
}

}  // namespace

CaptureOutcome capture_full_screen() {
    return select_capture_backend(SessionEnvironment::current())->capture_full_screen();
}

CaptureOutcome capture_by_mode(CaptureMode mode) {
    switch (mode) {
        case CaptureMode::Window:
            return capture_active_window();
        case CaptureMode::Screen:
            return capture_full_screen();
        case CaptureMode::Display:
            return capture_primary_display();
        case CaptureMode::Region:
            return capture_region_outcome();
    }
    return CaptureFailure::Unsupported;
}

CaptureOutcome capture_active_window() {
    auto backend = select_capture_backend(SessionEnvironment::current());
    if (auto own = backend->capture_active_window()) return std::move(*own);

    // Any other session finds the window through X11 (XWayland included).
    std::optional<WindowInfo> window = find_active_window();
    if (!window) {
        auto largest = find_largest_window();
        if (!largest.empty()) window = std::move(largest.front());
    }
    if (!window) return CaptureFailure::NoWindowEnumeration;
    const bool shadow = settings_get_bool(shared_settings(), "includeWindowShadow", false);
    const CaptureRect rect = window_capture_rect(*window, shadow);
    return crop_outcome(backend->capture_full_screen(), rect);
}

CaptureOutcome capture_primary_display() {
    return capture_display(list_capture_displays(), std::nullopt);
}

CaptureOutcome capture_display_by_id(std::int32_t display_id) {
    return capture_display(list_capture_displays(), display_id);
}

void run_capture_worker(SharedCaptureQueue queue, CaptureMode mode) {
    const auto state = probe_capture_permission(mode);
    if (auto failure = failure_for_permission(state)) {
        deliver(queue, *failure);
        return;
    }
    deliver(queue, capture_by_mode(mode));
}

void run_display_capture_worker(SharedCaptureQueue queue, std::int32_t display_id) {
    const auto state = probe_capture_permission(CaptureMode::Display);
    if (auto failure = failure_for_permission(state)) {
        deliver(queue, *failure);
        return;
    }
    deliver(queue, capture_display_by_id(display_id));
}

void start_capture_worker(SharedCaptureQueue queue, CaptureMode mode) {
    auto started = spawn_detached_thread(kCaptureThreadName, [queue, mode]() mutable {
        run_capture_worker(std::move(queue), mode);
    });
    if (!started) deliver(queue, CaptureFailure::Unsupported);
}

void start_display_capture_worker(SharedCaptureQueue queue, std::int32_t display_id) {
    auto started = spawn_detached_thread(kCaptureThreadName, [queue, display_id]() mutable {
        run_display_capture_worker(std::move(queue), display_id);
    });
    if (!started) deliver(queue, CaptureFailure::Unsupported);
}

}  // namespace vindara
