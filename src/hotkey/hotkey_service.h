#pragma once
// The global capture shortcuts: bindings, the session's back-end and the
// events and status the main thread reads on its poll tick.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "settings/shortcut_settings.h"

namespace vindara {

enum class ShortcutBackend : std::uint8_t { X11 = 0, Portal = 1, Kde = 2, NoSession = 3 };

enum class ShortcutBindingState : std::uint8_t {
    Pending = 0,
    Bound = 1,
    AlreadyBound = 2,
    Declined = 3,
    Unavailable = 4,
    Rejected = 5,
    Unconfigured = 6,
    Partial = 7,
};

// Values of 8 or more read as Pending.
ShortcutBindingState shortcut_state_from_byte(std::uint8_t value);

struct HotkeyEvent {
    std::uint32_t key = 0;
    std::uint32_t modifiers = 0;
    std::uint32_t action = 0;  // 1 region, 2 window, 3 screen
    bool operator==(const HotkeyEvent&) const = default;
};

class HotkeyBackendHandle {
public:
    virtual ~HotkeyBackendHandle() = default;
    virtual std::vector<HotkeyEvent> drain() = 0;
    // The status byte of the portal and KDE back-ends; none for the X11 grab.
    virtual std::optional<std::uint8_t> status() const { return std::nullopt; }
};

struct HotkeyService {
    ShortcutBackend backend = ShortcutBackend::NoSession;
    // Index: slot (0 region, 1 window, 2 screen).
    std::array<std::optional<ShortcutPair>, 3> bindings;
    std::unique_ptr<HotkeyBackendHandle> running;
};

ShortcutBackend detect_shortcut_backend();
HotkeyService make_hotkey_service(ShortcutBackend backend);
// Stores the pair only when the modifiers hold Control, Alt or Super.
bool set_shortcut_binding(HotkeyService& service, ShortcutSlot slot, std::uint32_t key,
                          std::uint32_t modifiers);
bool start_shortcut_backend(HotkeyService& service);
std::vector<HotkeyEvent> drain_hotkey_events(HotkeyService& service);
// The status byte of a running portal or KDE back-end.
std::optional<std::uint8_t> hotkey_status_byte(const HotkeyService& service);
void open_kde_shortcut_settings();

}  // namespace vindara
