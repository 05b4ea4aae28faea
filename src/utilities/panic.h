#pragma once
// The one way a broken invariant ends the process: the message goes to standard
// error, the installed crash hook runs (it may write a crash report), and the
// process aborts.

#include <functional>
#include <source_location>
#include <string>
#include <string_view>

namespace vindara {

using CrashHook = std::function<void(std::string_view message)>;

// Replaces the hook run by panic(); an empty hook removes it. Thread-safe.
void set_crash_hook(CrashHook hook);

[[noreturn]] void panic(std::string_view message,
                        std::source_location where = std::source_location::current());

// Routes std::terminate (an escaped exception) through panic().
void install_terminate_handler();

}  // namespace vindara

// Checks an invariant in every build type.
#define VINDARA_ASSERT(condition, message)                                              \
    do {                                                                                \
        if (!(condition))                                                               \
            ::vindara::panic(std::string("assertion failed: " #condition ": ") + (message)); \
    } while (false)
