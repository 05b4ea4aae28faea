/*
 * Records this process's descriptors from /proc/self/fd as number-to-target pairs, then compares
 * later listings against that record, polling through wait_until until the new ones are closed. A
 * separate helper watches /proc/self/task for named threads to end.
 */
#include "support/open_descriptors.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "support/process.h"

namespace vindara::testing {

namespace {

std::map<int, std::string> open_now() {
    std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir("/proc/self/fd"), closedir);
    if (!listing) throw std::runtime_error("cannot list /proc/self/fd");
    std::map<int, std::string> open;
    // The listing holds a descriptor of its own while it is read; without this skip, every listing
    // would contain one extra entry.
    const int own = dirfd(listing.get());
    while (const dirent* entry = readdir(listing.get())) {
        // Skips the "." and ".." entries.
        if (entry->d_name[0] == '.') continue;
        const int number = std::atoi(entry->d_name);
        if (number == own) continue;
        std::error_code error;
        auto target =
            std::filesystem::read_symlink(std::string("/proc/self/fd/") + entry->d_name, error);
        // Closed between the listing and the look.
        if (error) continue;
        open.emplace(number, target.string());
    }
    return open;
}

}  // namespace

DescriptorSnapshot::DescriptorSnapshot() : open_(open_now()) {}

std::vector<std::string> DescriptorSnapshot::left_open(std::chrono::milliseconds timeout) const {
    std::vector<std::string> left;
    wait_until(timeout, [&] {
        left.clear();
        for (const auto& [number, target] : open_now()) {
            // A descriptor counts as left open when its number is new or now points elsewhere,
            // such as 7 that was "pipe:[10]" and is now "socket:[20]". Descriptors from the
            // snapshot that have since closed are never looked at.
            const auto before = open_.find(number);
            if (before == open_.end() || before->second != target)
                left.push_back(std::to_string(number) + " -> " + target);
        }
        return left.empty();
    });
    return left;
}

bool wait_for_threads_to_end(std::initializer_list<std::string_view> thread_names,
                             std::chrono::milliseconds timeout) {
    auto none_left = [&] {
        std::error_code ignored;
        // If /proc/self/task cannot be listed, the error is ignored, the loop sees no threads and
        // the wait reports none left.
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ignored)) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            // comm holds the thread name, which Linux cuts to 15 characters, so a longer name
            // passed in never matches.
            std::getline(comm, name);
            for (std::string_view wanted : thread_names) {
                if (name == wanted) return false;
            }
        }
        return true;
    };
    return wait_until(timeout, none_left);
}

}  // namespace vindara::testing
