#pragma once
// Counting this process's open descriptors, to catch a capture path that
// leaks one. Workers and fake services close theirs on their own threads
// just after a call returns, so the checks wait a while for the count.

#include <chrono>
#include <cstddef>

namespace vindara::testing {

std::size_t open_descriptors();

// The count once nothing is closing any more (GIO releases a closed
// connection's last pieces on its own worker thread).
std::size_t settled_descriptors();

// Whether the count comes back to exactly `baseline` within `timeout`: one
// fewer means something closed a descriptor that was not its own.
bool descriptors_return_to(std::size_t baseline,
                           std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Whether the count drops to `baseline` or below within `timeout`, for
// baselines taken while other threads may still be closing theirs.
bool descriptors_fall_to(std::size_t baseline,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace vindara::testing
