#include "hotkey/kde_shortcuts.h"

namespace vindara {

std::optional<ShortcutThreadHandle> spawn_kde_shortcuts(const std::vector<ShortcutBinding>&) {
    // Registration with kglobalaccel is not written yet: say so through the
    // status byte, as a kglobalaccel that cannot be reached would.
    ShortcutThreadHandle handle;
    handle.status->store(static_cast<std::uint8_t>(ShortcutBindingState::Unavailable));
    return handle;
}

}  // namespace vindara
