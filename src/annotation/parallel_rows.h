#pragma once
// Splits row-wise image work across the machine's cores. The calling thread
// takes part, and when a helper thread cannot be started the remaining
// workers simply take more of the rows, so the work always completes.

#include <cstdint>
#include <functional>
#include <string_view>

namespace vindara {

// Calls work(begin, end) for consecutive chunks of at most `chunk` rows
// covering 0..rows, on up to `max_threads` threads (0: one per core) named
// `thread_name`. Returns when every chunk is done.
void parallel_for_rows(std::uint32_t rows, std::uint32_t chunk, std::string_view thread_name,
                       const std::function<void(std::uint32_t, std::uint32_t)>& work,
                       unsigned max_threads = 0);

}  // namespace vindara
