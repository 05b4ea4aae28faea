#pragma once
// Splits row-wise image work across the machine's cores. The calling thread
// takes part, and when a helper thread cannot be started the remaining
// workers simply take more of the rows, so the work always completes.

#include <cstdint>
#include <functional>
#include <string_view>

namespace vindara {

// How many workers parallel_for_rows uses for `chunks` chunks: one per core
// (or `max_threads` when not 0), never more than there are chunks.
unsigned parallel_worker_count(std::uint32_t chunks, unsigned max_threads = 0);

// Calls work(begin, end) for consecutive chunks of at most `chunk` rows
// covering 0..rows, on up to `max_threads` threads (0: one per core) named
// `thread_name`. Returns when every chunk is done.
void parallel_for_rows(std::uint32_t rows, std::uint32_t chunk, std::string_view thread_name,
                       const std::function<void(std::uint32_t, std::uint32_t)>& work,
                       unsigned max_threads = 0);

// The same, also telling each call which worker runs it (0 up to
// parallel_worker_count(chunks) - 1; one worker never runs two calls at
// once), so that workers can keep scratch memory apart.
void parallel_for_rows(std::uint32_t rows, std::uint32_t chunk, std::string_view thread_name,
                       const std::function<void(unsigned, std::uint32_t, std::uint32_t)>& work,
                       unsigned max_threads = 0);

}  // namespace vindara
