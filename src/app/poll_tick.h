#pragma once
#include <atomic>
#include <memory>

#include "app/app_state.h"

namespace vindara {
// The 120 ms heartbeat on the main thread: closed editor, finished captures,
// settings changes, shortcut status, hotkeys, tray messages, in that order.
void poll_app_events(AppState& state);

// Lets other threads have the main thread run the poll at once, between its
// ticks, when they leave it something: a finished capture or a shortcut press
// then waits for no tick. Wakes that come while one is pending make one poll.
class PollWaker : public std::enable_shared_from_this<PollWaker> {
  public:
    explicit PollWaker(AppState& state) : state_(&state) {}
    // Any thread.
    void wake();
    // Main thread, before the state goes: a poll still pending does nothing.
    void detach() { state_ = nullptr; }

  private:
    static int run(void* data);
    AppState* state_;  // main thread only
    std::atomic<bool> pending_{false};
};
}  // namespace vindara
