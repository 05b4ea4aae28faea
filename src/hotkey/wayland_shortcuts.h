#pragma once
// The desktop portal's GlobalShortcuts back-end: a thread
// "vindara-wayland-hotkeys" that registers the capture shortcuts through the
// portal, publishes the outcome in the status byte and turns the portal's
// Activated signals for its own session into hotkey events.

#include <optional>
#include <vector>

#include "hotkey/shortcut_handles.h"

namespace vindara {

// None for an empty list or when the thread cannot start.
std::optional<ShortcutThreadHandle> spawn_portal_shortcuts(
    const std::vector<ShortcutBinding>& bindings);

}  // namespace vindara
