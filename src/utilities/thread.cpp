/*
 * Starts named threads and lets tests make every start fail. spawn_thread truncates the name
 * first. The new thread then sets its kernel name and copies the name into a thread-local buffer
 * before running the body. spawned_thread_name reads that buffer, with no allocation or lock.
 */
#include "utilities/thread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <system_error>

namespace vindara {

namespace {
std::atomic<bool> refuse_starts{false};

// The buffer is zero-filled and one byte longer than a kept name, so the copy below always leaves
// a terminating NUL.
thread_local char spawned_name[kMaxThreadNameBytes + 1] = {};
}  // namespace

void refuse_thread_starts_for_testing(bool refuse) {
    refuse_starts.store(refuse);
}

std::string truncate_thread_name(std::string_view name) {
    if (name.size() <= kMaxThreadNameBytes) return std::string(name);
    std::size_t cut = kMaxThreadNameBytes;
    // Step back over UTF-8 continuation bytes so no character is split.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return std::string(name.substr(0, cut));
}

Result<std::thread> spawn_thread(std::string_view name, std::function<void()> body) {
    if (refuse_starts.load()) {
        return make_error(std::string("could not start thread ") + std::string(name) + ": refused");
    }
    std::string kept = truncate_thread_name(name);
    try {
        return std::thread([kept = std::move(kept), body = std::move(body)] {
            pthread_setname_np(pthread_self(), kept.c_str());
            // std::string::copy writes no terminator; the zeroed buffer supplies it.
            kept.copy(spawned_name, kMaxThreadNameBytes);
            body();
        });
    } catch (const std::system_error& e) {
        return make_error(std::string("could not start thread ") + std::string(name) + ": " +
                          e.what());
    }
}

Result<Unit> spawn_detached_thread(std::string_view name, std::function<void()> body) {
    auto thread = spawn_thread(name, std::move(body));
    if (!thread) return Unexpected(thread.error());
    thread->detach();
    return Unit{};
}

std::string current_thread_name() {
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    return buffer;
}

const char* spawned_thread_name() noexcept {
    if (spawned_name[0] != '\0') return spawned_name;
    // On Linux the first thread's thread id equals the process id.
    return ::syscall(SYS_gettid) == ::getpid() ? "main" : "";
}

}  // namespace vindara
