/*
 * Counts detached worker threads so that shutdown can ask them to stop and wait for them, up to a
 * time limit. spawn_worker raises the count under the lock before the thread starts. Each worker
 * lowers it only after its body and captures are gone, then signals `ended`. stop_workers sets
 * `stopping`, so no new worker is counted, raises the flag that workers poll and waits for the
 * count to reach zero.
 */
#include "utilities/workers.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "utilities/thread.h"

namespace vindara {
namespace {

struct Registry {
    std::mutex lock;
    std::condition_variable ended;
    std::size_t running = 0;
    bool stopping = false;
};

// Never destroyed: a worker that outlived the wait at quit may still end
// while the process goes down.
Registry& registry() {
    static Registry* const shared = new Registry;
    return *shared;
}

std::atomic<bool> asked_to_stop{false};

void worker_ended() {
    Registry& workers = registry();
    std::lock_guard hold(workers.lock);
    --workers.running;
    workers.ended.notify_all();
}

}  // namespace

Result<Unit> spawn_worker(std::string_view name, std::function<void()> body) {
    Registry& workers = registry();
    {
        std::lock_guard hold(workers.lock);
        if (workers.stopping)
            return make_error("could not start thread " + std::string(name) +
                              ": the agent is quitting");
        // Counting before the thread exists means a concurrent stop_workers cannot miss a worker
        // that is still starting.
        ++workers.running;
    }
    auto started = spawn_detached_thread(name, [body = std::move(body)]() mutable {
        {
            // What the body holds (images, channels, settings handles) goes
            // before the worker counts as ended.
            std::function<void()> run = std::move(body);
            run();
        }
        // By this point `run` has been destroyed, so everything the body captured has already been
        // released.
        worker_ended();
    });
    if (!started) {
        // The thread never ran, so the count taken above is given back here.
        worker_ended();
        return Unexpected(started.error());
    }
    return Unit{};
}

bool workers_asked_to_stop() noexcept {
    return asked_to_stop.load(std::memory_order_relaxed);
}

bool stop_workers(std::chrono::milliseconds limit) {
    Registry& workers = registry();
    std::unique_lock hold(workers.lock);
    workers.stopping = true;
    asked_to_stop.store(true);
    // This returns false if workers are still running when the limit passes. `stopping` stays set
    // either way.
    return workers.ended.wait_for(hold, limit, [&] { return workers.running == 0; });
}

std::size_t running_workers() {
    Registry& workers = registry();
    std::lock_guard hold(workers.lock);
    return workers.running;
}

void allow_workers_for_testing() {
    Registry& workers = registry();
    std::lock_guard hold(workers.lock);
    workers.stopping = false;
    // Both flags are cleared together, so later spawns succeed and new workers see no stop
    // request.
    asked_to_stop.store(false);
}

}  // namespace vindara
