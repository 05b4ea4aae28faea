#pragma once
// KDE's kglobalaccel back-end.

#include <optional>
#include <vector>

#include "hotkey/shortcut_handles.h"

namespace vindara {

// Starts the KDE back-end for the bindings. Its outcome arrives in the
// handle's status byte.
std::optional<ShortcutThreadHandle> spawn_kde_shortcuts(
    const std::vector<ShortcutBinding>& bindings);

}  // namespace vindara
