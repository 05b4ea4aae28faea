/*
 * Runs row ranges of a job on several threads. The calling thread and each helper claim the next
 * chunk from a shared atomic counter until none remain, so a helper that failed to start just
 * means fewer workers.
 */
#include "annotation/parallel_rows.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "utilities/thread.h"

namespace vindara {

unsigned parallel_worker_count(std::uint32_t chunks, unsigned max_threads) {
    // hardware_concurrency may report 0, which counts as one core.
    const unsigned cores = std::max(std::thread::hardware_concurrency(), 1u);
    return std::min<unsigned>(max_threads == 0 ? cores : max_threads, chunks);
}

void parallel_for_rows(std::uint32_t rows, std::uint32_t chunk, std::string_view thread_name,
                       const std::function<void(unsigned, std::uint32_t, std::uint32_t)>& work,
                       unsigned max_threads) {
    if (rows == 0) return;
    chunk = std::max<std::uint32_t>(chunk, 1);
    // Example: 10 rows in chunks of 4 give 3 chunks: [0, 4), [4, 8) and [8, 10).
    const std::uint32_t chunks = (rows + chunk - 1) / chunk;
    const unsigned workers = parallel_worker_count(chunks, max_threads);

    std::atomic<std::uint32_t> next{0};
    auto run = [&](unsigned worker) {
        for (std::uint32_t i = next.fetch_add(1); i < chunks; i = next.fetch_add(1)) {
            std::uint32_t begin = i * chunk;
            work(worker, begin, std::min(rows, begin + chunk));
        }
    };

    std::vector<std::thread> helpers;
    helpers.reserve(workers > 0 ? workers - 1 : 0);
    for (unsigned i = 1; i < workers; ++i) {
        auto thread = spawn_thread(thread_name, [&run, i] { run(i); });
        // Helpers are numbered from 1 in spawn order, so stopping at the first failure keeps
        // worker numbers contiguous.
        if (!thread) break;
        helpers.push_back(std::move(thread).value());
    }
    run(0);
    // Joining before returning is required, because every worker uses `run`, `next` and `work`
    // from this frame by reference.
    for (std::thread& helper : helpers) helper.join();
}

void parallel_for_rows(std::uint32_t rows, std::uint32_t chunk, std::string_view thread_name,
                       const std::function<void(std::uint32_t, std::uint32_t)>& work,
                       unsigned max_threads) {
    parallel_for_rows(
        rows, chunk, thread_name,
        [&work](unsigned, std::uint32_t begin, std::uint32_t end) { work(begin, end); },
        max_threads);
}

}  // namespace vindara
