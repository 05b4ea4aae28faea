#include "utilities/parallel_rows.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "utilities/thread.h"

namespace vindara {

namespace {

constexpr auto kIdleLifetime = std::chrono::seconds(10);

struct Job {
    std::uint32_t rows = 0;
    std::uint32_t chunk = 0;
    std::uint32_t chunks = 0;
    unsigned workers = 0;
    const std::function<void(unsigned, std::uint32_t, std::uint32_t)>* work = nullptr;
    std::atomic<std::uint32_t> next_chunk{0};
    std::atomic<unsigned> next_worker{1};  // the caller is worker 0
    std::atomic<std::uint32_t> done{0};
    std::mutex mutex;
    std::condition_variable finished;
};

// Runs chunks until none is left. `work` is only touched for a chunk taken
// here, which the caller is still waiting for.
void take_part(Job& job, unsigned worker) {
    for (std::uint32_t i = job.next_chunk.fetch_add(1); i < job.chunks;
         i = job.next_chunk.fetch_add(1)) {
        const std::uint32_t begin = i * job.chunk;
        (*job.work)(worker, begin, std::min(job.rows, begin + job.chunk));
        if (job.done.fetch_add(1) + 1 == job.chunks) {
            std::lock_guard lock(job.mutex);
            job.finished.notify_all();
        }
    }
}

struct Pool {
    std::mutex submit;  // one job at a time
    std::mutex mutex;
    std::condition_variable wake;
    std::shared_ptr<Job> job;
    std::uint64_t generation = 0;
    unsigned threads = 0;
};

// Never destroyed: idle workers may still be waiting on it while the
// process exits.
Pool& pool() {
    static Pool* const instance = new Pool;
    return *instance;
}

// Set on pool workers, and on a caller while it takes part in its own job:
// a call made from inside work runs on the spot.
thread_local bool inside_work = false;

// `seen` is the last generation of job this worker need not look at.
void worker_loop(std::uint64_t seen) {
    inside_work = true;
    Pool& p = pool();
    std::unique_lock lock(p.mutex);
    for (;;) {
        if (!p.wake.wait_for(lock, kIdleLifetime, [&] { return p.generation != seen; })) {
            --p.threads;
            return;
        }
        seen = p.generation;
        const std::shared_ptr<Job> job = p.job;
        lock.unlock();
        if (job) {
            const unsigned worker = job->next_worker.fetch_add(1);
            if (worker < job->workers) take_part(*job, worker);
        }
        lock.lock();
    }
}

}  // namespace

unsigned parallel_worker_count(std::uint32_t chunks, unsigned max_threads) {
    const unsigned cores = std::max(std::thread::hardware_concurrency(), 1u);
    return std::min<unsigned>(max_threads == 0 ? cores : max_threads, chunks);
}

void parallel_for_rows(std::uint32_t rows, std::uint32_t chunk,
                       const std::function<void(unsigned, std::uint32_t, std::uint32_t)>& work,
                       unsigned max_threads) {
    if (rows == 0) return;
    chunk = std::max<std::uint32_t>(chunk, 1);
    const std::uint32_t chunks = (rows + chunk - 1) / chunk;
    const unsigned workers = parallel_worker_count(chunks, max_threads);
    if (workers <= 1 || inside_work) {
        for (std::uint32_t begin = 0; begin < rows; begin += chunk)
            work(0, begin, std::min(rows, begin + chunk));
        return;
    }

    Pool& p = pool();
    std::lock_guard turn(p.submit);
    auto job = std::make_shared<Job>();
    job->rows = rows;
    job->chunk = chunk;
    job->chunks = chunks;
    job->workers = workers;
    job->work = &work;
    {
        std::lock_guard lock(p.mutex);
        // A worker started now takes part in this job too.
        const std::uint64_t before = p.generation;
        while (p.threads < workers - 1 &&
               spawn_detached_thread("vindara-image", [before] { worker_loop(before); }))
            ++p.threads;
        p.job = job;
        ++p.generation;
    }
    p.wake.notify_all();
    inside_work = true;
    take_part(*job, 0);
    inside_work = false;
    {
        std::unique_lock lock(job->mutex);
        job->finished.wait(lock, [&] { return job->done.load() == job->chunks; });
    }
    std::lock_guard lock(p.mutex);
    p.job.reset();
}

void parallel_for_rows(std::uint32_t rows, std::uint32_t chunk,
                       const std::function<void(std::uint32_t, std::uint32_t)>& work,
                       unsigned max_threads) {
    parallel_for_rows(
        rows, chunk,
        [&work](unsigned, std::uint32_t begin, std::uint32_t end) { work(begin, end); },
        max_threads);
}

}  // namespace vindara
