#pragma once
// The log of calls a fake D-Bus service keeps: written on the service's
// thread, read and waited on by the test.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace vindara::testing {

// `Call` has a `method` member naming the method.
template <typename Call>
class CallLog {
  public:
    void add(Call call) {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(std::move(call));
        }
        changed_.notify_all();
    }

    std::vector<Call> all() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    std::vector<Call> of(const std::string& method) const {
        std::vector<Call> found;
        std::lock_guard lock(mutex_);
        for (const Call& call : calls_)
            if (call.method == method) found.push_back(call);
        return found;
    }

    // Waits until `count` calls of `method` were logged.
    bool wait_for(const std::string& method, std::size_t count,
                  std::chrono::milliseconds timeout) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            std::size_t seen = 0;
            for (const Call& call : calls_)
                if (call.method == method) ++seen;
            return seen >= count;
        });
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Call> calls_;
};

}  // namespace vindara::testing
