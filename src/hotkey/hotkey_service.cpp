#include "hotkey/hotkey_service.h"

#include <cstdlib>

#include "utilities/capture_hud.h"
#include "utilities/desktop.h"
#include "utilities/l10n.h"

namespace vindara {

ShortcutBindingState shortcut_state_from_byte(std::uint8_t value) {
    return value >= 8 ? ShortcutBindingState::Pending : static_cast<ShortcutBindingState>(value);
}

ShortcutBackend detect_shortcut_backend() {
    if (std::getenv("WAYLAND_DISPLAY"))
        return is_kde_session() ? ShortcutBackend::Kde : ShortcutBackend::Portal;
    if (std::getenv("DISPLAY")) return ShortcutBackend::X11;
    return ShortcutBackend::NoSession;
}

HotkeyService make_hotkey_service(ShortcutBackend backend) {
    HotkeyService service;
    service.backend = backend;
    return service;
}

bool set_shortcut_binding(HotkeyService& service, ShortcutSlot slot, std::uint32_t key,
                          std::uint32_t modifiers) {
    constexpr std::uint32_t kNeeded =
        ShortcutModifiers::Control | ShortcutModifiers::Alt | ShortcutModifiers::Super;
    if ((modifiers & kNeeded) == 0) return false;
    service.bindings[static_cast<std::size_t>(slot)] = ShortcutPair{key, modifiers};
    return true;
}

bool start_shortcut_backend(HotkeyService&) {
    // No back-end can grab keys yet.
    return false;
}

std::vector<HotkeyEvent> drain_hotkey_events(HotkeyService& service) {
    if (!service.running) return {};
    return service.running->drain();
}

std::optional<std::uint8_t> hotkey_status_byte(const HotkeyService& service) {
    if (!service.running) return std::nullopt;
    return service.running->status();
}

void open_kde_shortcut_settings() {
    show_hud_text(tr("settings.shortcuts.openSettingsFailed"));
}

}  // namespace vindara
