#include "capture/capture_queue.h"

namespace vindara {

void CaptureQueue::push(CaptureOutcome outcome) {
    append({std::move(outcome), false});
}

void CaptureQueue::push_region_frame(CaptureOutcome frame) {
    append({std::move(frame), true});
}

void CaptureQueue::append(QueuedCapture record) {
    {
        std::lock_guard lock(mutex_);
        records_.push_back(std::move(record));
    }
    if (on_push_) on_push_();
}

std::vector<QueuedCapture> CaptureQueue::take_all() {
    std::vector<QueuedCapture> taken;
    std::lock_guard lock(mutex_);
    taken.swap(records_);
    return taken;
}

}  // namespace vindara
