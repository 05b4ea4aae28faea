/*
 * Records each variable's prior value, or its absence, before changing it, and replays those
 * records backwards on restore. TempDir makes a unique folder with mkdtemp and removes it
 * recursively on destruction.
 */
#include "support/scoped_env.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace vindara::testing {

ScopedEnv& ScopedEnv::operator=(ScopedEnv&& other) noexcept {
    if (this != &other) {
        // The target's own changes are undone first. It then takes over the other's records,
        // leaving the other with nothing to restore.
        restore();
        saved_ = std::exchange(other.saved_, {});
    }
    return *this;
}

void ScopedEnv::remember(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
}

void ScopedEnv::set(const std::string& name, const std::string& value) {
    remember(name);
    setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnv::unset(const std::string& name) {
    remember(name);
    unsetenv(name.c_str());
}

void ScopedEnv::restore() {
    // Reverse order matters: after set("A","1") then set("A","2") the records are [original, "1"],
    // and replaying backwards ends on the original.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second)
            setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            unsetenv(it->first.c_str());
    }
    saved_.clear();
}

TempDir::TempDir(std::string_view prefix) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + ".XXXXXX")).string();
    // mkdtemp replaces the six X's in place, so pattern holds the created path afterwards.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder " + pattern + ": " +
                                 std::strerror(errno));
    path_ = pattern;
}

TempDir::~TempDir() {
    // Errors are ignored so the destructor never throws.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace vindara::testing
