#pragma once
// Waits on a hotkey back-end: the answer of a start, and a running portal or
// KDE back-end's status byte and events.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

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
