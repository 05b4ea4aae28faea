#pragma once
// The numbered codes the agent's parts pass each other: capture modes, menu
// actions, hotkey actions and the shortcut back-end's binding state. Each
// enumerator's value is the code's number, so a code stored in a byte (an
// atomic shared with another thread) reads back as the same member. Numbers
// become members only through the checked conversions below, at the place the
// byte arrives; everywhere else the enums travel as they are.

#include <cstdint>
#include <optional>

namespace vindara {

enum class CaptureMode : std::uint8_t { Region = 0, Window = 1, Screen = 2, Display = 3 };

// What the tray menu and the dispatcher carry out.
enum class MenuAction : std::uint8_t {
    CaptureRegion = 0,
    CaptureWindow = 1,
    CaptureScreen = 2,
    CaptureDisplay = 3,
    CopyLast = 4,
    Shares = 5,
    Settings = 6,
    Help = 7,
    Feedback = 8,
    Privacy = 9,
    Terms = 10,
    Eula = 11,
    About = 12,
    ConfigureShortcuts = 13,
    Quit = 14,
};

// What a global shortcut press asks for.
enum class HotkeyAction : std::uint32_t { Region = 1, Window = 2, Screen = 3 };

// How far the desktop's shortcut service got with the capture shortcuts.
enum class ShortcutBindingState : std::uint8_t {
    Pending = 0,
    Bound = 1,
    AlreadyBound = 2,
    Declined = 3,
    Unavailable = 4,
    Rejected = 5,
    Unconfigured = 6,
    Partial = 7,
};

// Values of 8 or more read as Pending: the back-end has not said anything
// the main thread can act on.
ShortcutBindingState shortcut_state_from_byte(std::uint8_t value);

// The capture a menu action starts; none for the actions that capture nothing.
std::optional<CaptureMode> capture_mode_of(MenuAction action);
// The menu action a shortcut press stands for.
MenuAction menu_action_of(HotkeyAction action);

}  // namespace vindara
