#pragma once
// Functions of a library the agent loads on first use (dlopen) instead of
// with the program, so a run that never needs it never maps it.

#include <dlfcn.h>

#include <bit>

namespace vindara {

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
