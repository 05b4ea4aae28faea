#pragma once
// Splits row-wise image work across the machine's cores. A small pool of
// worker threads is started by the first call and stays while calls keep
// coming (the editor renders on every redraw); its threads end by
// themselves after some seconds without work. The calling thread takes
// part, and a call returns as soon as every chunk is done, without waiting
// for workers that the system has not got round to running yet. When no
// worker can be started, the caller does all the work.

#include <cstdint>
#include <functional>

namespace vindara {

// How many workers a call with `chunks` chunks uses at most: one per core
// (or `max_threads` when not 0), never more than there are chunks.
unsigned parallel_worker_count(std::uint32_t chunks, unsigned max_threads = 0);

// Calls work(worker, begin, end) for consecutive chunks of at most `chunk`
// rows covering 0..rows, on up to parallel_worker_count(chunks, max_threads)
// threads. `worker` tells which of them runs the call (0 up to that count
// minus one; one worker never runs two calls at once), so that workers can
// keep scratch memory apart. Returns when every chunk is done. Calls from
// several threads take turns; a call made from inside work runs on the spot.
void parallel_for_rows(std::uint32_t rows, std::uint32_t chunk,
                       const std::function<void(unsigned, std::uint32_t, std::uint32_t)>& work,
                       unsigned max_threads = 0);

// The same for work that needs no worker index.
void parallel_for_rows(std::uint32_t rows, std::uint32_t chunk,
                       const std::function<void(std::uint32_t, std::uint32_t)>& work,
                       unsigned max_threads = 0);

}  // namespace vindara
