/*
 * Checks parallel_for_rows, which splits a row count into chunks and hands each chunk's half-open
 * range to a callback. The first test checks that every row is covered exactly once and that
 * worker indices stay in range and apart. The second calls it from several threads at once and
 * from inside a callback, and checks that every call finishes with the right sum.
 */
#include "utilities/parallel_rows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "utilities/thread.h"

namespace vindara {
namespace {

TEST(ParallelRows, CoversEveryRowOnceAndKeepsWorkersApart) {
    struct Case {
        std::uint32_t rows, chunk;
        unsigned max_threads;
    };
    // Cases include one row, a short last chunk (1000 rows of 7 give 143 chunks, the last with 6
    // rows), a single whole chunk, caps of two and one thread, and zero rows.
    const Case cases[] = {{1, 1, 0}, {1000, 7, 0}, {64, 64, 0}, {500, 3, 2}, {10, 1, 1}, {0, 4, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << " rows in chunks of " << c.chunk);
        const std::uint32_t chunks = (c.rows + c.chunk - 1) / c.chunk;
        const unsigned workers = parallel_worker_count(chunks, c.max_threads);
        std::vector<std::atomic<int>> hits(c.rows);
        auto busy = std::make_unique<std::atomic<bool>[]>(std::max(workers, 1u));
        std::atomic<int> faults{0};
        parallel_for_rows(
            c.rows, c.chunk,
            [&](unsigned worker, std::uint32_t begin, std::uint32_t end) {
                // A worker index in range, never used by two calls at once.
                if (worker >= workers || busy[worker].exchange(true)) ++faults;
                // Each range stays within one chunk and starts on a chunk boundary.
                if (end - begin > c.chunk || begin % c.chunk != 0) ++faults;
                for (std::uint32_t row = begin; row < end; ++row) ++hits[row];
                // Yielding while marked busy widens the window in which a reused index would be
                // caught.
                std::this_thread::yield();
                if (worker < workers) busy[worker] = false;
            },
            c.max_threads);
        EXPECT_EQ(faults.load(), 0);
        for (std::uint32_t row = 0; row < c.rows; ++row) ASSERT_EQ(hits[row].load(), 1) << row;
    }
}

TEST(ParallelRows, CallsFromSeveralThreadsAndFromInsideWorkersAllComplete) {
    std::mutex names_mutex;
    std::set<std::string> names;
    std::atomic<std::uint64_t> total{0};
    auto one_call = [&] {
        parallel_for_rows(300, 10, [&](std::uint32_t begin, std::uint32_t end) {
            {
                std::lock_guard lock(names_mutex);
                names.insert(current_thread_name());
            }
            for (std::uint32_t row = begin; row < end; ++row) total += row;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            // Work that itself splits rows runs on the spot instead of
            // waiting for a pool that is busy with its caller.
            parallel_for_rows(4, 1, [&](std::uint32_t b, std::uint32_t e) { total += e - b; });
        });
    };
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i)
        callers.emplace_back([&] {
            for (int round = 0; round < 10; ++round) one_call();
        });
    for (std::thread& caller : callers) caller.join();

    // Per call, rows 0 to 299 sum to 299 * 300 / 2 = 44850, and each of the 30 chunks adds 4 from
    // its nested call, 44970 in all; 4 callers times 10 rounds make 40 calls.
    const std::uint64_t per_call = 299 * 300 / 2 + 30 * 4;
    EXPECT_EQ(total.load(), 40 * per_call);
    // Besides the callers, only the pool's named threads did any work.
    std::set<std::string> helpers = names;
    // Removing the test thread's name also removes the callers', since on Linux a new thread
    // starts with the name of the thread that made it.
    helpers.erase(current_thread_name());
    for (const std::string& name : helpers) EXPECT_EQ(name, "vindara-image");
    // With one hardware thread the pool may not take part, so its participation is only required
    // above that.
    if (std::thread::hardware_concurrency() > 1) {
        EXPECT_TRUE(helpers.count("vindara-image")) << "no pool worker took part";
    }
}

}  // namespace
}  // namespace vindara
