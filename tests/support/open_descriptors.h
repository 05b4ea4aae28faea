#pragma once
// Counting this process's open descriptors, to catch a capture path that
// leaks one. Workers and fake services close theirs on their own threads
// just after a call returns, so the checks wait a while for the count.

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace vindara::testing {

std::size_t open_descriptors();

// The count once nothing is closing any more (GIO releases a closed
// connection's last pieces on its own worker thread).
std::size_t settled_descriptors();

// Whether the count comes back to exactly `baseline` within `timeout`: one
// fewer means something closed a descriptor that was not its own.
bool descriptors_return_to(std::size_t baseline,
                           std::chrono::milliseconds timeout = std::chrono::seconds(5));

// The settled count once no thread of these names is left (detached workers
// hold descriptors of their own until they end); none when one of them is
// still there after `timeout`.
std::optional<std::size_t> descriptors_without_threads(
    std::initializer_list<std::string_view> thread_names,
    std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace vindara::testing
