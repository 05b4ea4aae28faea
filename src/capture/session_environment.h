#pragma once
// The environment variables that decide which capture route a session has.
// A variable counts as present whatever its value, the empty string included;
// every capture reads them afresh.

#include <optional>
#include <string>

namespace vindara {

struct SessionEnvironment {
    std::optional<std::string> wayland_display;
    std::optional<std::string> display;
    std::optional<std::string> dbus_session_bus_address;
    std::optional<std::string> path;

    static SessionEnvironment current();

    bool wayland() const { return wayland_display.has_value(); }
    bool x11() const { return display.has_value(); }
};

std::optional<std::string> environment_value(const char* name);

}  // namespace vindara
