#pragma once
// KDE's kglobalaccel back-end: a thread "vindara-kde-hotkeys" that registers
// the capture shortcuts as actions of the agent's own component, sets their
// keys, publishes the outcome in the status byte and turns kglobalaccel's
// presses of those actions into hotkey events.

#include <optional>
#include <vector>

#include "hotkey/shortcut_handles.h"

namespace vindara {

// None for an empty list or when the thread cannot start.
std::optional<ShortcutThreadHandle> spawn_kde_shortcuts(
    const std::vector<ShortcutBinding>& bindings);

}  // namespace vindara
