/*
 * Reads the session's display, bus and search-path variables afresh on each call; an unset
 * variable becomes an empty optional, and a set one, even an empty one, becomes a copy of its
 * text.
 */
#include "capture/session_environment.h"

#include <cstdlib>

namespace vindara {

std::optional<std::string> environment_value(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

SessionEnvironment SessionEnvironment::current() {
    return SessionEnvironment{
        environment_value("WAYLAND_DISPLAY"),
        environment_value("DISPLAY"),
        environment_value("DBUS_SESSION_BUS_ADDRESS"),
        environment_value("PATH"),
    };
}

}  // namespace vindara
