#include "support/open_descriptors.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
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
    // GLib finishes closing on its worker thread (a main context freed when
    // its last source goes, a socket after its connection), so a count taken
    // between two of those steps looks stable only for a moment: it has to
    // hold a good while before it counts as settled.
    constexpr auto kQuiet = std::chrono::milliseconds(300);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::size_t last = open_descriptors();
    auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(kPollStep);
        const std::size_t now = open_descriptors();
        if (now != last) {
            last = now;
            since = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - since >= kQuiet) {
            break;
        }
    }
    return last;
}

bool descriptors_return_to(std::size_t baseline, std::chrono::milliseconds timeout) {
    return count_reaches([baseline](std::size_t count) { return count == baseline; }, timeout);
}

std::optional<std::size_t> descriptors_without_threads(
    std::initializer_list<std::string_view> thread_names, std::chrono::milliseconds timeout) {
    auto any_left = [&] {
        std::error_code ignored;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ignored)) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            for (std::string_view wanted : thread_names) {
                if (name == wanted) return true;
            }
        }
        return false;
    };
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (any_left()) {
        if (std::chrono::steady_clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(kPollStep);
    }
    return settled_descriptors();
}

}  // namespace vindara::testing
