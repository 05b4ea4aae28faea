#pragma once
// Every thread the agent starts goes through spawn_thread, which names it.
// Linux keeps 15 bytes of a thread name; longer names are cut on purpose.

#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "utilities/result.h"

namespace vindara {

inline constexpr std::size_t kMaxThreadNameBytes = 15;

// The name as the kernel will keep it: at most 15 bytes, never ending inside a
// UTF-8 sequence.
std::string truncate_thread_name(std::string_view name);

// Starts a thread running `body` under `name`. Failing to start (resource
// limits) is an expected failure, reported as an error rather than thrown.
Result<std::thread> spawn_thread(std::string_view name, std::function<void()> body);

// The same, detached at once.
Result<Unit> spawn_detached_thread(std::string_view name, std::function<void()> body);

// While set, every start fails as if the system had refused it, so that tests
// can drive the paths that handle a thread that never ran.
void refuse_thread_starts_for_testing(bool refuse);

// The calling thread's name as the kernel holds it.
std::string current_thread_name();

// The name spawn_thread gave the calling thread; "main" on the process's first
// thread; empty on a thread started some other way (GLib's, a library's),
// whose kernel name is only inherited and would mislead. No allocation and no
// lock, so a crash report may ask for it.
const char* spawned_thread_name() noexcept;

}  // namespace vindara
