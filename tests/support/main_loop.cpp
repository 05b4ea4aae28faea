/*
 * Runs GLib's default main context from a test with a deadline, checking a condition between
 * iterations.
 */
#include "support/main_loop.h"

#include <glib.h>

namespace vindara::testing {

bool run_main_loop_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A wake-up every 10 ms, so a blocking iteration cannot outlive the deadline.
    const guint tick = g_timeout_add(
        10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    // The condition is checked before the first iteration, so one that already holds returns at
    // once without blocking.
    bool held = done();
    while (!held && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
        held = done();
    }
    // The tick is removed before returning, so it stops waking the loop once the wait is over.
    g_source_remove(tick);
    return held;
}

void run_main_loop_for(std::chrono::milliseconds duration) {
    run_main_loop_until([] { return false; }, duration);
}

}  // namespace vindara::testing
