#include "hotkey/portal_shortcuts.h"

namespace vindara {

std::optional<ShortcutThreadHandle> spawn_portal_shortcuts(const std::vector<ShortcutBinding>&) {
    // Registration with the portal is not written yet: say so through the
    // status byte, as a portal that cannot be reached would.
    ShortcutThreadHandle handle;
    handle.status->store(static_cast<std::uint8_t>(ShortcutBindingState::Unavailable));
    return handle;
}

}  // namespace vindara
