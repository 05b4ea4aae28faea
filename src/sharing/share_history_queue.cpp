#include "sharing/share_history_queue.h"

#include <glib.h>

#include <deque>
#include <exception>
#include <mutex>
#include <utility>

#include "utilities/workers.h"

namespace vindara {

namespace {

struct Job {
    std::filesystem::path path;
    ShareHistoryChange change;
    ShareHistoryChanged changed;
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
    std::deque<Outcome> outcomes;
    bool delivery_scheduled = false;
    std::size_t pending = 0;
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

// Main loop: the outcomes in the order their changes were made.
gboolean deliver_outcomes(gpointer) {
    Queue& changes = queue();
    std::deque<Outcome> ready;
    {
        std::lock_guard hold(changes.lock);
        ready.swap(changes.outcomes);
        changes.delivery_scheduled = false;
    }
    for (Outcome& outcome : ready) {
        outcome.changed(outcome.update);
        change_delivered();
    }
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
        return update_share_history(job.path, job.change);
    } catch (const std::exception& error) {
        return {ShareHistory{job.path, {}, false}, make_error(error.what())};
    }
}

void drain_changes() {
    Queue& changes = queue();
    for (;;) {
        Job job;
        {
            std::lock_guard hold(changes.lock);
            if (changes.jobs.empty()) {
                changes.draining = false;
                return;
            }
            job = std::move(changes.jobs.front());
            changes.jobs.pop_front();
        }
        ShareHistoryUpdate update = make_change(job);
        // What the change holds (records, thumbnails) is let go here, off
        // the main thread; so is the file read when nobody waits for it.
        job.change = nullptr;
        if (!job.changed) {
            change_delivered();
            continue;
        }
        post_outcome({std::move(job.changed), std::move(update)});
    }
}

}  // namespace

void queue_share_history_change(std::filesystem::path path, ShareHistoryChange change,
                                ShareHistoryChanged changed) {
    Queue& changes = queue();
    bool start = false;
    {
        std::lock_guard hold(changes.lock);
        changes.jobs.push_back({std::move(path), std::move(change), std::move(changed)});
        ++changes.pending;
        start = !std::exchange(changes.draining, true);
    }
    if (!start) return;
    if (!spawn_worker("vindara-history", drain_changes)) drain_changes();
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

void queue_share_status(std::filesystem::path path, ShareRecord record, ShareStatus status,
                        ShareHistoryChanged changed) {
    queue_share_history_change(
        std::move(path),
        [record = std::move(record), status](ShareHistory& history) {
            share_history_set_status(history, record, status);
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
    queue_share_history_change(
        std::move(path), [](ShareHistory&) { return false; }, std::move(changed));
}

std::size_t share_history_changes_pending() {
    Queue& changes = queue();
    std::lock_guard hold(changes.lock);
    return changes.pending;
}

}  // namespace vindara
