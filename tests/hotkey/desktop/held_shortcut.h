#pragma once
// What the desktop tests of a held shortcut share: counting the service's
// signals for one shortcut id, and the agent's events up to a last one.

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "hotkey/backend_waits.h"
#include "support/bus_monitor.h"

namespace vindara::testing {

// How many `member` signals the monitor saw for the shortcut id, which
// stands as the body's second value in kglobalaccel's and the portal's
// signals alike.
inline int signals_for(const std::vector<MonitoredMessage>& seen, const std::string& member,
                       const std::string& id) {
    int count = 0;
    for (const MonitoredMessage& message : seen) {
        if (message.member != member || !message.body ||
            g_variant_n_children(message.body.get()) < 2)
            continue;
        GVariantPtr value = GVariantPtr::adopt(g_variant_get_child_value(message.body.get(), 1));
        if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING) &&
            id == g_variant_get_string(value.get(), nullptr))
            ++count;
    }
    return count;
}

// Holds a shortcut down (`hold`) until the service has reported it five
// times with `pressed`, then lets go (`release`) and waits for the service's
// one `released` report.
inline void hold_through_repeats(const BusMonitor& monitor, const std::string& pressed,
                                 const std::string& released, const std::string& id,
                                 const std::function<void()>& hold,
                                 const std::function<void()>& release) {
    hold();
    ASSERT_TRUE(
        monitor.wait_for([&](const auto& seen) { return signals_for(seen, pressed, id) >= 5; },
                         std::chrono::seconds(30)));
    release();
    ASSERT_TRUE(
        monitor.wait_for([&](const auto& seen) { return signals_for(seen, released, id) == 1; },
                         std::chrono::seconds(30)));
}

// The events that reach the agent until `last` (included), or until none
// comes within the back-ends' patience.
inline std::vector<HotkeyEvent> events_until(ShortcutThreadHandle& handle,
                                             const HotkeyEvent& last) {
    std::vector<HotkeyEvent> events;
    while (auto event = next_event(handle)) {
        events.push_back(*event);
        if (*event == last) break;
    }
    return events;
}

}  // namespace vindara::testing
