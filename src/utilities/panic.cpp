#include "utilities/panic.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>

namespace vindara {
namespace {

std::mutex& hook_mutex() {
    static std::mutex mutex;
    return mutex;
}

CrashHook& hook_slot() {
    static CrashHook hook;
    return hook;
}

thread_local bool panicking = false;

}  // namespace

void set_crash_hook(CrashHook hook) {
    std::lock_guard lock(hook_mutex());
    hook_slot() = std::move(hook);
}

void panic(std::string_view message, SourceLocation where) {
    std::fprintf(stderr, "Vindara: panic at %s:%u: %.*s\n", where.file_name(),
                 static_cast<unsigned>(where.line()), static_cast<int>(message.size()),
                 message.data());
    std::fflush(stderr);
    // A panic inside the hook must not recurse into the hook again.
    if (!panicking) {
        panicking = true;
        CrashHook hook;
        {
            std::lock_guard lock(hook_mutex());
            hook = hook_slot();
        }
        // panic() never returns: an exception out of the hook would unwind
        // into the caller as if the invariant had held.
        if (hook) {
            try {
                hook(message);
            } catch (...) {
            }
        }
    }
    std::abort();
}

void install_terminate_handler() {
    std::set_terminate([] {
        std::string message = "terminate called";
        if (auto current = std::current_exception()) {
            try {
                std::rethrow_exception(current);
            } catch (const std::exception& e) {
                message = std::string("uncaught exception: ") + e.what();
            } catch (...) {
                message = "uncaught exception of unknown type";
            }
        }
        panic(message);
    });
}

}  // namespace vindara
