#pragma once
// Where capture workers leave their results for the main thread. The mutex is
// held only to append one outcome or to move all of them out, never while one
// is handled.

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "capture/capture_types.h"

namespace vindara {

class CaptureQueue {
  public:
    CaptureQueue() = default;
    // `on_push` runs on the pushing thread after each push, without the lock:
    // it tells the main thread there is something to take.
    explicit CaptureQueue(std::function<void()> on_push) : on_push_(std::move(on_push)) {}

    void push(CaptureOutcome outcome);
    // Everything queued so far, oldest first; the queue is left empty.
    std::vector<CaptureOutcome> take_all();

  private:
    std::function<void()> on_push_;
    std::mutex mutex_;
    std::vector<CaptureOutcome> outcomes_;
};

using SharedCaptureQueue = std::shared_ptr<CaptureQueue>;

}  // namespace vindara
