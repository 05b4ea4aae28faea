#include "annotation/parallel_rows.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "utilities/thread.h"

namespace vindara {

void parallel_for_rows(std::uint32_t rows, std::uint32_t chunk, std::string_view thread_name,
                       const std::function<void(std::uint32_t, std::uint32_t)>& work,
                       unsigned max_threads) {
    if (rows == 0) return;
    chunk = std::max<std::uint32_t>(chunk, 1);
    const std::uint32_t chunks = (rows + chunk - 1) / chunk;
    unsigned cores = std::max(std::thread::hardware_concurrency(), 1u);
    unsigned workers = std::min<unsigned>(max_threads == 0 ? cores : max_threads, chunks);

    std::atomic<std::uint32_t> next{0};
    auto run = [&] {
        for (std::uint32_t i = next.fetch_add(1); i < chunks; i = next.fetch_add(1)) {
            std::uint32_t begin = i * chunk;
            work(begin, std::min(rows, begin + chunk));
        }
    };

    std::vector<std::thread> helpers;
    helpers.reserve(workers > 0 ? workers - 1 : 0);
    for (unsigned i = 1; i < workers; ++i) {
        auto thread = spawn_thread(thread_name, run);
        if (!thread) break;
        helpers.push_back(std::move(thread).value());
    }
    run();
    for (std::thread& helper : helpers) helper.join();
}

}  // namespace vindara
