#include "capture/capture_by_mode.h"

#include <malloc.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "capture/capture_crop.h"
#include "capture/x11_capture.h"
#include "utilities/panic.h"
#include "utilities/workers.h"

namespace vindara {

namespace {

CaptureOutcome crop_outcome(CaptureOutcome frame, const LogicalRect& rect) {
    if (!frame.is_image()) return frame;
    return crop_or_whole(std::move(frame.image()), rect);
}

CaptureOutcome capture_display(std::optional<std::int32_t> wanted, CaptureBackend& route) {
    std::vector<RandrMonitor> displays = list_capture_displays();
    if (displays.empty()) return route.capture_full_screen();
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
    return crop_outcome(route.capture_full_screen(), target->rect);
}

CaptureOutcome capture_active_window(CaptureBackend& route, const CaptureOptions& options) {
    if (auto own = route.capture_active_window()) return std::move(*own);

    // Any other session finds the window through X11 (XWayland included).
    std::optional<WindowInfo> window = find_active_window();
    if (!window) {
        auto largest = find_largest_window();
        if (!largest.empty()) window = std::move(largest.front());
    }
    if (!window) return CaptureFailure::NoWindowEnumeration;
    const LogicalRect rect = window_capture_rect(*window, options.include_window_shadow);
    return crop_outcome(route.capture_full_screen(), rect);
}

CaptureRoute ask_route(CaptureMode mode, const CaptureOptions& options) {
    return choose_capture_route(SessionEnvironment::current(), mode, options);
}

// A region's frame goes to the main thread for its selection; every other
// outcome is the capture's last word.
void deliver(const SharedCaptureQueue& queue, CaptureMode mode, CaptureOutcome outcome) {
    if (mode == CaptureMode::Region) {
        // No trim here: the main thread is building the overlay now, and
        // would wait for the heap's lock and fault the handed-back pages in
        // again. The poll trims once the capture is complete.
        queue->push_region_frame(std::move(outcome));
        return;
    }
    queue->push(std::move(outcome));
    // A full frame was just freed; hand the pages back rather than keep them.
    malloc_trim(0);
}

}  // namespace

CaptureOutcome capture_by_mode(CaptureMode mode, CaptureBackend& route,
                               const CaptureOptions& options) {
    switch (mode) {
        case CaptureMode::Window:
            return capture_active_window(route, options);
        case CaptureMode::Screen:
            return route.capture_full_screen();
        case CaptureMode::Display:
            return capture_primary_display(route);
        case CaptureMode::Region:
            // The frame the selection is made on; the overlay and the crop
            // are the main thread's (region_capture.h).
            return route.capture_full_screen();
    }
    panic("capture_by_mode: unknown capture mode");
}

CaptureOutcome capture_primary_display(CaptureBackend& route) {
    return capture_display(std::nullopt, route);
}

CaptureOutcome capture_display_by_id(std::int32_t display_id, CaptureBackend& route) {
    return capture_display(display_id, route);
}

CaptureOutcome capture_by_mode(CaptureMode mode, const CaptureOptions& options) {
    CaptureRoute route = ask_route(mode, options);
    if (!route) return route.error();
    return capture_by_mode(mode, **route, options);
}

CaptureOutcome capture_full_screen(const CaptureOptions& options) {
    return capture_by_mode(CaptureMode::Screen, options);
}

void run_capture_worker(SharedCaptureQueue queue, CaptureMode mode, const CaptureOptions& options) {
    deliver(queue, mode, capture_by_mode(mode, options));
}

void run_display_capture_worker(SharedCaptureQueue queue, std::int32_t display_id,
                                const CaptureOptions& options) {
    CaptureRoute route = ask_route(CaptureMode::Display, options);
    deliver(queue, CaptureMode::Display,
            route ? capture_display_by_id(display_id, **route) : route.error());
}

// The capture workers are counted with the others: a portal capture may wait
// minutes for the user and then keep the portal's grant in the settings, so
// quitting waits for it to end (the portal's wait ends early then) before the
// settings go.
void start_capture_worker(SharedCaptureQueue queue, CaptureMode mode, CaptureOptions options) {
    auto started =
        spawn_worker(kCaptureThreadName, [queue, mode, options = std::move(options)]() mutable {
            run_capture_worker(std::move(queue), mode, options);
        });
    if (!started) deliver(queue, mode, CaptureFailure::Unsupported);
}

void start_display_capture_worker(SharedCaptureQueue queue, std::int32_t display_id,
                                  CaptureOptions options) {
    auto started = spawn_worker(
        kCaptureThreadName, [queue, display_id, options = std::move(options)]() mutable {
            run_display_capture_worker(std::move(queue), display_id, options);
        });
    if (!started) deliver(queue, CaptureMode::Display, CaptureFailure::Unsupported);
}

}  // namespace vindara
