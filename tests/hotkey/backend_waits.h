#pragma once
// Waits on a hotkey back-end: the answer of a start, and a running portal or
// KDE back-end's status byte and events.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "hotkey/hotkey_service.h"
#include "hotkey/shortcut_handles.h"
#include "support/main_loop.h"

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

// The three capture shortcuts with their defaults: Ctrl+Shift+9,
// Ctrl+Shift+w, Ctrl+Shift+s.
inline std::vector<ShortcutBinding> default_capture_bindings() {
    return {{HotkeyAction::Region, 57, 5},
            {HotkeyAction::Window, 119, 5},
            {HotkeyAction::Screen, 115, 5}};
}

// A desktop service takes the keys on its own time after it has answered:
// presses until one is heard, and returns the first event (none after 20).
inline std::optional<HotkeyEvent> first_event_heard(ShortcutThreadHandle& handle,
                                                    const std::function<void()>& press) {
    std::optional<HotkeyEvent> event;
    for (int attempt = 0; attempt < 20 && !event; ++attempt) {
        press();
        event = next_event(handle, std::chrono::milliseconds(500));
    }
    return event;
}

// Starts the service's back-end and runs the main loop until it has said
// whether it started; none when it answered inside the call or not at all.
inline std::optional<bool> start_on_the_main_loop(HotkeyService& service) {
    std::optional<bool> started;
    bool returned = false;
    start_shortcut_backend(service, [&](bool live) {
        if (!returned) ADD_FAILURE() << "answered inside the call";
        started = live;
    });
    returned = true;
    if (!run_main_loop_until([&] { return started.has_value(); }, kBackendPatience))
        return std::nullopt;
    return started;
}

}  // namespace vindara::testing
