#include "hotkey/kde_shortcuts.h"

namespace vindara {

std::optional<ShortcutThreadHandle> spawn_kde_shortcuts(const std::vector<ShortcutBinding>&) {
    // Registration with kglobalaccel is not written yet: say so through the
    // binding state, as a kglobalaccel that cannot be reached would.
    ShortcutThreadHandle handle;
    handle.status->store(ShortcutBindingState::Unavailable);
    return handle;
}

}  // namespace vindara
