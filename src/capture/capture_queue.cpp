#include "capture/capture_queue.h"

namespace vindara {

void CaptureQueue::push(CaptureOutcome outcome) {
    {
        std::lock_guard lock(mutex_);
        outcomes_.push_back(std::move(outcome));
    }
    if (on_push_) on_push_();
}

std::vector<CaptureOutcome> CaptureQueue::take_all() {
    std::vector<CaptureOutcome> taken;
    std::lock_guard lock(mutex_);
    taken.swap(outcomes_);
    return taken;
}

}  // namespace vindara
