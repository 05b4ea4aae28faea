#pragma once
// The workers that use the process's shared state (the settings store, the
// crash reporter, the HTTP client): share uploads and deletes, the analytics
// flush, the crash-report upload and the captures. They run detached, but the
// process keeps count of them, so that at quit it can ask them to stop and
// wait for them a bounded time before the static destructors take that state
// down.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>

#include "utilities/result.h"

namespace vindara {

// How long the process waits at quit for its workers to end.
inline constexpr std::chrono::milliseconds kWorkerStopLimit{2000};

// Starts `body` on a detached thread named `name`, counted until the body and
// everything it holds are gone. Refused, as a thread the system would not
// start, once the workers were asked to stop.
Result<Unit> spawn_worker(std::string_view name, std::function<void()> body);

// Whether the process asked its workers to stop; their long waits end early.
bool workers_asked_to_stop() noexcept;

// Asks every worker to stop, and waits up to `limit` for the running ones to
// end; whether none is left. No worker starts after it.
bool stop_workers(std::chrono::milliseconds limit);

// How many workers are running now.
std::size_t running_workers();

// Lets workers start again after stop_workers, for tests that stop them
// inside the test process.
void allow_workers_for_testing();

}  // namespace vindara
