#pragma once
// Waits on a running portal or KDE back-end: its status byte and its events.

#include <chrono>
#include <optional>
#include <thread>

#include "hotkey/shortcut_handles.h"

namespace vindara::testing {

inline constexpr std::chrono::seconds kBackendPatience{10};

inline ShortcutBindingState current_state(const ShortcutThreadHandle& handle) {
    return handle.status->load();
}

// Waits until the status byte holds `expected`; returns the state seen last.
inline ShortcutBindingState wait_for_state(const ShortcutThreadHandle& handle,
                                           ShortcutBindingState expected) {
    const auto deadline = std::chrono::steady_clock::now() + kBackendPatience;
    while (current_state(handle) != expected && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return current_state(handle);
}

inline std::optional<HotkeyEvent> next_event(
    ShortcutThreadHandle& handle,
    std::chrono::milliseconds patience = std::chrono::milliseconds(kBackendPatience)) {
    std::optional<HotkeyEvent> event;
    (void)handle.events.receive_for(event, patience);
    return event;
}

}  // namespace vindara::testing
