#include "support/open_descriptors.h"

#include <filesystem>
#include <functional>
#include <thread>

namespace vindara::testing {

namespace {

constexpr auto kPollStep = std::chrono::milliseconds(10);

bool count_reaches(const std::function<bool(std::size_t)>& done,
                   std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done(open_descriptors())) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(kPollStep);
    }
    return true;
}

}  // namespace

std::size_t open_descriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

std::size_t settled_descriptors() {
    std::size_t last = open_descriptors();
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::size_t now = open_descriptors();
        if (now == last) return now;
        last = now;
    }
    return last;
}

bool descriptors_return_to(std::size_t baseline, std::chrono::milliseconds timeout) {
    return count_reaches([baseline](std::size_t count) { return count == baseline; }, timeout);
}

bool descriptors_fall_to(std::size_t baseline, std::chrono::milliseconds timeout) {
    return count_reaches([baseline](std::size_t count) { return count <= baseline; }, timeout);
}

}  // namespace vindara::testing
