#pragma once
// The one way a broken invariant ends the process: the installed crash hook
// runs (it may write a crash report), the panic is written to standard error
// as "panicked at FILE:LINE:COLUMN:" and the message on the next line, and the
// process aborts.
//
// Everything after the call to panic() avoids the heap and locks where it can:
// a panic may come from an allocation failure, or while another thread holds
// the allocator.

#include <source_location>
#include <string>
#include <string_view>

namespace vindara {

#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
// clang 14, which builds the fuzz targets, lacks the builtin that libstdc++'s
// std::source_location needs; the three members panic() reads are enough.
class SourceLocation {
  public:
    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                            unsigned line = __builtin_LINE(),
                                            unsigned column = __builtin_COLUMN()) noexcept {
        return SourceLocation(file, line, column);
    }
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr unsigned line() const noexcept { return line_; }
    constexpr unsigned column() const noexcept { return column_; }

  private:
    constexpr SourceLocation(const char* file, unsigned line, unsigned column)
        : file_(file), line_(line), column_(column) {}
    const char* file_;
    unsigned line_;
    unsigned column_;
};
#endif

// What a hook learns about a panic. The message is fixed text chosen where the
// invariant broke; it must not carry user data (paths, file contents), since
// a crash report may send it to the share service.
struct PanicInfo {
    std::string_view message;
    const char* file = "";
    unsigned line = 0;
    unsigned column = 0;
};

// A plain function, so that running it needs no copy and no lock.
using CrashHook = void (*)(const PanicInfo& info);

// Replaces the hook run by panic(); nullptr removes it. Thread-safe.
void set_crash_hook(CrashHook hook);

[[noreturn]] void panic(std::string_view message, SourceLocation where = SourceLocation::current());

// Routes std::terminate (an escaped exception) through panic(). The message
// names the exception's type only: its what() text may hold paths or parts of
// a file that was being read.
void install_terminate_handler();

}  // namespace vindara

// Checks an invariant in every build type.
#define VINDARA_ASSERT(condition, message)                                                   \
    do {                                                                                     \
        if (!(condition))                                                                    \
            ::vindara::panic(std::string("assertion failed: " #condition ": ") + (message)); \
    } while (false)
