#include "sharing/share_history_queue.h"

#include <glib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "utilities/workers.h"

namespace vindara {

namespace {

// How long the worker waits for more once the queue is empty. What comes
// right after a change (the next change of a delete, the history its outcome
// leaves) then needs no thread start on the main thread, whose new stack
// would wait for the worker's own mapping and unmapping of tens of
// megabytes; short enough that quitting never waits long for it.
constexpr std::chrono::milliseconds kWorkerLinger{250};

struct Job {
    std::filesystem::path path;
    ShareHistoryChange change;
    ShareHistoryChanged changed;
    // Only reads the file: no lock to wait for (every save is a rename, so
    // a read never sees half of one).
    bool reads_only = false;
};

struct Outcome {
    ShareHistoryChanged changed;
    ShareHistoryUpdate update;
};

struct Queue {
    std::mutex lock;
    std::deque<Job> jobs;
    // A thread is making the queued changes: the worker, or the caller
    // when no worker could start. Only one ever does, so they stay in order.
    bool draining = false;
    // Wakes the worker waiting for more.
    std::condition_variable more;
    std::deque<Outcome> outcomes;
    bool delivery_scheduled = false;
    std::size_t pending = 0;
    // Histories the main loop is done with, let go by the thread that drains.
    std::vector<ShareHistory> spent;
};

// Never destroyed: the worker may still end while the process goes down.
Queue& queue() {
    static Queue* const shared = new Queue;
    return *shared;
}

void change_delivered() {
    Queue& changes = queue();
    std::lock_guard hold(changes.lock);
    --changes.pending;
}

void release_spent(std::vector<ShareHistory> spent);

// Main loop: the outcomes in the order their changes were made.
gboolean deliver_outcomes(gpointer) {
    Queue& changes = queue();
    std::deque<Outcome> ready;
    {
        std::lock_guard hold(changes.lock);
        ready.swap(changes.outcomes);
        changes.delivery_scheduled = false;
    }
    std::vector<ShareHistory> spent;
    for (Outcome& outcome : ready) {
        outcome.changed(outcome.update);
        change_delivered();
        // What is left in the outcome (the history as saved, or the one the
        // receiver swapped out for it) holds the file as read, tens of
        // megabytes given back to the system page by page: not here.
        if (!outcome.update.history.records.empty())
            spent.push_back(std::move(outcome.update.history));
    }
    release_spent(std::move(spent));
    return G_SOURCE_REMOVE;
}

void post_outcome(Outcome outcome) {
    Queue& changes = queue();
    bool schedule = false;
    {
        std::lock_guard hold(changes.lock);
        changes.outcomes.push_back(std::move(outcome));
        schedule = !std::exchange(changes.delivery_scheduled, true);
    }
    if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, deliver_outcomes, nullptr, nullptr);
}

ShareHistoryUpdate make_change(const Job& job) {
    try {
        if (job.reads_only) return {load_share_history(job.path), std::monostate{}};
        return update_share_history(job.path, job.change);
    } catch (const std::exception& error) {
        return {ShareHistory{job.path, {}, false}, make_error(error.what())};
    }
}

// `linger`: wait a moment for more before ending (the worker only; a caller
// that drains because no worker could start never waits).
void drain_changes(bool linger) {
    Queue& changes = queue();
    std::unique_lock hold(changes.lock);
    for (;;) {
        auto has_work = [&] { return !changes.jobs.empty() || !changes.spent.empty(); };
        if (!has_work() && (!linger || workers_asked_to_stop() ||
                            !changes.more.wait_for(hold, kWorkerLinger, has_work))) {
            changes.draining = false;
            return;
        }
        Job job;
        std::vector<ShareHistory> spent;
        spent.swap(changes.spent);
        if (!changes.jobs.empty()) {
            job = std::move(changes.jobs.front());
            changes.jobs.pop_front();
        }
        hold.unlock();
        spent.clear();
        if (job.change) {
            ShareHistoryUpdate update = make_change(job);
            // What the change holds (records, thumbnails) is let go here, off
            // the main thread; so is the file read when nobody waits for it.
            job.change = nullptr;
            if (job.changed)
                post_outcome({std::move(job.changed), std::move(update)});
            else
                change_delivered();
        }
        hold.lock();
    }
}

// Has a thread drain the queue unless one does already: the worker, or the
// caller when no worker can start.
void drain_unless_draining(bool start) {
    if (!start) {
        queue().more.notify_one();
        return;
    }
    if (!spawn_worker("vindara-history", [] { drain_changes(true); })) drain_changes(false);
}

void release_spent(std::vector<ShareHistory> spent) {
    if (spent.empty()) return;
    Queue& changes = queue();
    bool start = false;
    {
        std::lock_guard hold(changes.lock);
        for (ShareHistory& history : spent) changes.spent.push_back(std::move(history));
        start = !std::exchange(changes.draining, true);
    }
    drain_unless_draining(start);
}

void queue_job(Job job) {
    Queue& changes = queue();
    bool start = false;
    {
        std::lock_guard hold(changes.lock);
        changes.jobs.push_back(std::move(job));
        ++changes.pending;
        start = !std::exchange(changes.draining, true);
    }
    drain_unless_draining(start);
}

}  // namespace

void queue_share_history_change(std::filesystem::path path, ShareHistoryChange change,
                                ShareHistoryChanged changed) {
    queue_job({std::move(path), std::move(change), std::move(changed)});
}

void queue_share_insert(std::filesystem::path path, ShareRecord record,
                        ShareHistoryChanged changed) {
    queue_share_history_change(
        std::move(path),
        [record = std::move(record)](ShareHistory& history) mutable {
            share_history_insert(history, std::move(record));
            return true;
        },
        std::move(changed));
}

void queue_share_removal(std::filesystem::path path, std::string id, ShareHistoryChanged changed) {
    queue_share_history_change(
        std::move(path),
        [id = std::move(id)](ShareHistory& history) { return share_history_remove(history, id); },
        std::move(changed));
}

void queue_share_history_read(std::filesystem::path path, ShareHistoryChanged changed) {
    queue_job({std::move(path), [](ShareHistory&) { return false; }, std::move(changed), true});
}

std::size_t share_history_changes_pending() {
    Queue& changes = queue();
    std::lock_guard hold(changes.lock);
    return changes.pending;
}

}  // namespace vindara
