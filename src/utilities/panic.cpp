#include "utilities/panic.h"

#include <cxxabi.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <typeinfo>

namespace vindara {
namespace {

std::atomic<CrashHook> installed_hook{nullptr};

thread_local bool panicking = false;

// Decimal digits of `value` into `out` (at least 11 bytes); returns the length.
std::size_t format_unsigned(unsigned value, char* out) {
    char reversed[16];
    std::size_t count = 0;
    do {
        reversed[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (std::size_t i = 0; i < count; ++i) out[i] = reversed[count - 1 - i];
    return count;
}

iovec piece(const char* text, std::size_t size) {
    return iovec{const_cast<char*>(text), size};
}

// One writev, so that lines of other threads cannot land inside the text.
void write_panic_text(std::string_view message, const SourceLocation& where) {
    char line[16];
    char column[16];
    const std::size_t line_size = format_unsigned(static_cast<unsigned>(where.line()), line);
    const std::size_t column_size = format_unsigned(static_cast<unsigned>(where.column()), column);
    const char* file = where.file_name();
    iovec pieces[] = {
        piece("panicked at ", 12), piece(file, std::strlen(file)), piece(":", 1),
        piece(line, line_size),    piece(":", 1),                  piece(column, column_size),
        piece(":\n", 2),           piece(message.data(), message.size()),
        piece("\n", 1),
    };
    ssize_t written;
    do {
        written = ::writev(STDERR_FILENO, pieces, sizeof pieces / sizeof pieces[0]);
    } while (written < 0 && errno == EINTR);
}

}  // namespace

void set_crash_hook(CrashHook hook) {
    installed_hook.store(hook);
}

void panic(std::string_view message, SourceLocation where) {
    // A panic inside the hook must not recurse into the hook again.
    if (!panicking) {
        panicking = true;
        if (CrashHook hook = installed_hook.load()) {
            // panic() never returns: an exception out of the hook would unwind
            // into the caller as if the invariant had held.
            try {
                hook(PanicInfo{message, where.file_name(), static_cast<unsigned>(where.line()),
                               static_cast<unsigned>(where.column())});
            } catch (...) {
            }
        }
    }
    write_panic_text(message, where);
    std::abort();
}

void install_terminate_handler() {
    std::set_terminate([] {
        // Kept off the heap: the exception may be std::bad_alloc.
        static char message[512];
        const char* text = "terminate called";
        if (std::current_exception()) {
            const std::type_info* type = abi::__cxa_current_exception_type();
            const char* name = type ? type->name() : nullptr;
            int status = -1;
            std::unique_ptr<char, decltype(&std::free)> readable(
                name ? abi::__cxa_demangle(name, nullptr, nullptr, &status) : nullptr, &std::free);
            if (readable && status == 0) name = readable.get();
            if (name) {
                std::strcpy(message, "uncaught exception of type ");
                std::strncat(message, name, sizeof message - std::strlen(message) - 1);
                text = message;
            } else {
                text = "uncaught exception of unknown type";
            }
        }
        panic(text);
    });
}

}  // namespace vindara
