#pragma once
// The desktop portal's GlobalShortcuts back-end.

#include <optional>
#include <vector>

#include "hotkey/shortcut_handles.h"

namespace vindara {

// Starts the portal back-end for the bindings. Its outcome arrives in the
// handle's status byte.
std::optional<ShortcutThreadHandle> spawn_portal_shortcuts(
    const std::vector<ShortcutBinding>& bindings);

}  // namespace vindara
