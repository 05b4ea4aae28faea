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

#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
// clang 14, which builds the fuzz targets, lacks the builtin that libstdc++'s
// std::source_location needs; the two members panic() reads are enough.
class SourceLocation {
  public:
    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                            unsigned line = __builtin_LINE()) noexcept {
        return SourceLocation(file, line);
    }
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr unsigned line() const noexcept { return line_; }

  private:
    constexpr SourceLocation(const char* file, unsigned line) : file_(file), line_(line) {}
    const char* file_;
    unsigned line_;
};
#endif

// Replaces the hook run by panic(); an empty hook removes it. Thread-safe.
void set_crash_hook(CrashHook hook);

[[noreturn]] void panic(std::string_view message, SourceLocation where = SourceLocation::current());

// Routes std::terminate (an escaped exception) through panic().
void install_terminate_handler();

}  // namespace vindara

// Checks an invariant in every build type.
#define VINDARA_ASSERT(condition, message)                                                   \
    do {                                                                                     \
        if (!(condition))                                                                    \
            ::vindara::panic(std::string("assertion failed: " #condition ": ") + (message)); \
    } while (false)
