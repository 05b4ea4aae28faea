#pragma once
// Functions of a library the agent loads on first use (dlopen) instead of
// with the program, so a run that never needs it never maps it.

#include <dlfcn.h>

#include <bit>
#include <string>

namespace vindara {

// Opens `name` for the rest of the process: it is never closed, as what is
// made from it may live until the end. Null when it cannot be loaded, with
// why in `problem`.
inline void* open_library(const char* name, std::string& problem) {
    void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        problem = std::string("cannot load ") + name + ": " + (why ? why : "");
    }
    return library;
}

// Sets `out` to the function `name` of the loaded `library`; false when the
// library has no such symbol.
template <typename Function>
bool find_library_function(void* library, const char* name, Function& out) {
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) return false;
    out = std::bit_cast<Function>(symbol);
    return true;
}

}  // namespace vindara
