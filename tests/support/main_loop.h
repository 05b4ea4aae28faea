#pragma once
// Driving GLib's default main context from a test: the GTK main thread's
// loop, run for a while or until something has happened.

#include <chrono>
#include <functional>

namespace vindara::testing {

// Iterates the default main context until `done` holds or `timeout` passes;
// returns whether `done` held. `done` is checked after every iteration.
bool run_main_loop_until(const std::function<bool()>& done,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Iterates the default main context for `duration`.
void run_main_loop_for(std::chrono::milliseconds duration);

}  // namespace vindara::testing
