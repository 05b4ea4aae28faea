#include "hotkey/portal_shortcuts.h"

namespace vindara {

std::optional<ShortcutThreadHandle> spawn_portal_shortcuts(const std::vector<ShortcutBinding>&) {
    // Registration with the portal is not written yet: say so through the
    // binding state, as a portal that cannot be reached would.
    ShortcutThreadHandle handle;
    handle.status->store(ShortcutBindingState::Unavailable);
    return handle;
}

}  // namespace vindara
