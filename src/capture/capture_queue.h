#pragma once
// Where capture workers leave their results for the main thread. The mutex is
// held only to append one record or to move all of them out, never while one
// is handled.

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "capture/capture_types.h"

namespace vindara {

// What a capture worker leaves: the outcome of a window, screen or display
// capture, or a region's full-screen frame (or the failure to take it), on
// which the main thread still runs the selection before the capture ends.
struct QueuedCapture {
    CaptureOutcome outcome;
    bool region_frame = false;
};

class CaptureQueue {
  public:
    CaptureQueue() = default;
    // `on_push` runs on the pushing thread after each push, without the lock:
    // it tells the main thread there is something to take.
    explicit CaptureQueue(std::function<void()> on_push) : on_push_(std::move(on_push)) {}

    // A finished capture.
    void push(CaptureOutcome outcome);
    // A region's frame, the selection still to be made on it.
    void push_region_frame(CaptureOutcome frame);
    // Everything queued so far, oldest first; the queue is left empty.
    std::vector<QueuedCapture> take_all();

  private:
    void append(QueuedCapture record);

    std::function<void()> on_push_;
    std::mutex mutex_;
    std::vector<QueuedCapture> records_;
};

using SharedCaptureQueue = std::shared_ptr<CaptureQueue>;

}  // namespace vindara
