#pragma once
// The global capture shortcuts: the bindings taken from the settings, the
// session's back-end, and the events and status the main thread reads on its
// poll tick. Everything here runs on the main thread.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "hotkey/shortcut_handles.h"
#include "hotkey/system_shortcut_settings.h"
#include "settings/shortcut_settings.h"

namespace vindara {

enum class ShortcutBackend : std::uint8_t { X11 = 0, Portal = 1, Kde = 2, NoSession = 3 };

// A capture modifier is one of these; Shift alone does not make a shortcut
// that stays out of the way of ordinary typing.
inline constexpr std::uint32_t kCaptureModifierMask =
    ShortcutModifiers::Control | ShortcutModifiers::Alt | ShortcutModifiers::Super;

// The service owns at most one running back-end, the one of its `backend`;
// dropping the service stops it (X11, then portal, then KDE).
struct HotkeyService {
    std::optional<X11GrabHandle> x11;
    std::optional<ShortcutThreadHandle> portal;
    std::optional<ShortcutThreadHandle> kde;
    // Index: slot (0 region, 1 window, 2 screen).
    std::array<std::optional<ShortcutPair>, 3> bindings;
    ShortcutBackend backend = ShortcutBackend::NoSession;
    // Run by the back-end's thread after each press it sends (X11), so the
    // main thread need not wait for its next tick to take it.
    std::function<void()> on_press;
    // An X11 grab thread told to stop and not joined yet (retire_x11_grab):
    // the next X11 grab thread waits for it before it grabs; otherwise the
    // service's drop joins it.
    std::thread retired_x11;

    HotkeyService() = default;
    HotkeyService(HotkeyService&&) noexcept = default;
    HotkeyService& operator=(HotkeyService&&) noexcept = default;
    ~HotkeyService();
};

// From the environment, read anew at each call: WAYLAND_DISPLAY present (even
// empty) gives Kde on a KDE session, else Portal; else DISPLAY present (even
// empty) gives X11; else NoSession.
// Waits for the bus on a Wayland session whose environment does not name
// KDE; detect_shortcut_backend_async decides the same without waiting and
// hands the answer to `done` later on the main loop, never inside the call.
ShortcutBackend detect_shortcut_backend();
void detect_shortcut_backend_async(std::function<void(ShortcutBackend)> done);
HotkeyService make_hotkey_service(ShortcutBackend backend);
// Stores the pair for the slot when the modifiers hold Control, Alt or Super
// and returns true; otherwise leaves the slot as it was and returns false.
bool set_shortcut_binding(HotkeyService& service, ShortcutSlot slot, std::uint32_t key,
                          std::uint32_t modifiers);
// The action a slot's shortcut starts.
HotkeyAction hotkey_action_for(ShortcutSlot slot);
// The bindings handed to a back-end, in slot order.
std::vector<ShortcutBinding> shortcut_bindings(const HotkeyService& service);
// Starts the back-end of the service with its bindings and hands `done`
// whether it started, on the main loop and never inside the call: false
// without bindings, without a session, or when the back-end did not start.
// For X11, true means at least one key is grabbed, which only the X server's
// answer tells: until then the service holds the grab thread and serves no
// keys, and a grab that got no key leaves a handle whose thread has ended.
// A back-end already running in the service is stopped first; an X11 grab is
// retired rather than waited for (retire_x11_grab).
void start_shortcut_backend(HotkeyService& service, std::function<void(bool)> done);
// Tells the service's X11 grab to stop and hands over its thread unjoined
// (or the thread already retired in the service): a new grab thread started
// with it waits for it to let its keys go, so the main thread does not.
[[nodiscard]] std::thread retire_x11_grab(HotkeyService& service);
// Every waiting event, never blocking: X11's, then the portal's, then KDE's.
std::vector<HotkeyEvent> drain_hotkey_events(HotkeyService& service);
// The binding state of a running portal or KDE back-end; none for X11 or when
// nothing runs.
std::optional<ShortcutBindingState> hotkey_binding_state(const HotkeyService& service);

}  // namespace vindara
