#pragma once
// Every change to the share history file runs on the "vindara-history"
// worker, one at a time in the order it was asked for: each reads the file
// afresh, applies its one change and saves the file whole and atomically
// (update_share_history), so the GTK main thread never waits for the disk
// and no change is lost to another made meanwhile, in this process or by
// another agent on the same home (the file's lock is held around each
// change; a read takes none). The outcome comes back
// to the main loop of the default context as a message, in the same order.
// The worker counts among the process's workers, so the changes asked for
// before quit are finished before the process ends.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "sharing/share_history.h"

namespace vindara {

// Changes the history in memory; true when there is something to save.
using ShareHistoryChange = std::function<bool(ShareHistory&)>;
// Runs on the GTK main thread with the outcome of one change: the history
// as saved (or as it would have been) and whether it was kept. Whatever
// history the update holds when it returns (that one, or one swapped in for
// it) is let go on the worker.
using ShareHistoryChanged = std::function<void(ShareHistoryUpdate&)>;

// Queues `change` of the file at `path`; `changed` (when given) gets its
// outcome. When no worker can be started (the agent is quitting, or the
// system refuses a thread), the queued changes are made at once on the
// calling thread instead, so none is lost; their outcome still comes as a
// message.
void queue_share_history_change(std::filesystem::path path, ShareHistoryChange change,
                                ShareHistoryChanged changed = {});

// The changes the share flows make, each queued as above.
// A new share first (share_history_insert).
void queue_share_insert(std::filesystem::path path, ShareRecord record,
                        ShareHistoryChanged changed = {});
// Every record with `id` removed (share_history_remove).
void queue_share_removal(std::filesystem::path path, std::string id,
                         ShareHistoryChanged changed = {});
// No change: the file as it is once the changes queued before are made.
void queue_share_history_read(std::filesystem::path path, ShareHistoryChanged changed);

// Changes queued or being made whose outcome has not reached the main loop.
std::size_t share_history_changes_pending();

}  // namespace vindara
