#include "utilities/agent_codes.h"

namespace vindara {

ShortcutBindingState shortcut_state_from_byte(std::uint8_t value) {
    if (value > static_cast<std::uint8_t>(ShortcutBindingState::Partial))
        return ShortcutBindingState::Pending;
    return static_cast<ShortcutBindingState>(value);
}

// Spelled out rather than cast: the two numberings agree today, and nothing
// should break silently if one of them grows.
std::optional<CaptureMode> capture_mode_of(MenuAction action) {
    switch (action) {
        case MenuAction::CaptureRegion:
            return CaptureMode::Region;
        case MenuAction::CaptureWindow:
            return CaptureMode::Window;
        case MenuAction::CaptureScreen:
            return CaptureMode::Screen;
        case MenuAction::CaptureDisplay:
            return CaptureMode::Display;
        default:
            return std::nullopt;
    }
}

MenuAction menu_action_of(HotkeyAction action) {
    switch (action) {
        case HotkeyAction::Window:
            return MenuAction::CaptureWindow;
        case HotkeyAction::Screen:
            return MenuAction::CaptureScreen;
        case HotkeyAction::Region:
            break;
    }
    return MenuAction::CaptureRegion;
}

}  // namespace vindara
