/*
 * Wraps a capture permission probe so the main thread reads a stored answer while a detached
 * worker asks the real probe. `WatchedAnswer` is shared between the watch and each worker lambda,
 * and each lambda keeps its own shared_ptr to it, so an answer can arrive after the watch is
 * destroyed. The destructor only clears `changed` under the mutex, so a late answer then runs
 * nothing. `ready` starts false, so the watch reports not ready until the first answer arrives.
 */
#include "onboarding/permission_watch.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "utilities/glib_ptr.h"
#include "utilities/thread.h"

namespace vindara {

namespace {

// What the worker and the main thread share; the worker keeps it alive while
// it asks.
struct WatchedAnswer {
    explicit WatchedAnswer(std::shared_ptr<CapturePermissionProbe> asked)
        : probe(std::move(asked)) {}
    const std::shared_ptr<CapturePermissionProbe> probe;
    std::atomic<bool> ready{false};
    std::atomic<bool> asking{false};
    std::mutex mutex;
    std::function<void()> changed;  // main thread only; guarded for the hand-over
};

class PermissionWatch final : public CapturePermissionProbe {
  public:
    PermissionWatch(std::shared_ptr<CapturePermissionProbe> probe, std::function<void()> changed)
        : answer_(std::make_shared<WatchedAnswer>(std::move(probe))) {
        answer_->changed = std::move(changed);
        ask();
    }
    ~PermissionWatch() override {
        std::lock_guard lock(answer_->mutex);
        answer_->changed = {};
    }

    bool permission_is_ready() override {
        ask();
        return answer_->ready.load();
    }

    void open_permission_settings() override { answer_->probe->open_permission_settings(); }

  private:
    void ask() {
        // `asking` is set before the worker starts and cleared by the worker, so a call made while
        // a question is open returns the stored answer and starts no second thread.
        if (answer_->asking.exchange(true)) return;
        auto started = spawn_detached_thread("vindara-probe", [answer = answer_] {
            const bool ready = answer->probe->permission_is_ready();
            // The exchange stores the new answer and returns the previous one in a single step.
            // For example, false then true triggers the callback, while true then true does not.
            const bool before = answer->ready.exchange(ready);
            // `asking` is cleared before the callback is posted, so a refresh that the callback
            // triggers can start a new question at once.
            answer->asking.store(false);
            if (before == ready) return;
            // Back on the main context, never run here: the window's refresh
            // is main-thread work.
            add_self_owned_timeout(0, [answer] {
                // The callback is copied under the lock and called after the lock is released. The
                // destructor's reset therefore cannot race the copy, and a callback that re-enters
                // the watch cannot deadlock on the mutex.
                std::function<void()> changed;
                {
                    std::lock_guard lock(answer->mutex);
                    changed = answer->changed;
                }
                if (changed) changed();
                return false;
            });
        });
        // If no thread could be started, `asking` is cleared so the next call tries again instead
        // of being blocked for good.
        if (!started) answer_->asking.store(false);
    }

    std::shared_ptr<WatchedAnswer> answer_;
};

}  // namespace

std::shared_ptr<CapturePermissionProbe> watch_permission_probe(
    std::shared_ptr<CapturePermissionProbe> probe, std::function<void()> changed) {
    return std::make_shared<PermissionWatch>(std::move(probe), std::move(changed));
}

}  // namespace vindara
