#pragma once
// The texts a user reads for stored shortcuts, and the base key of a hardware
// key code. The two label functions keep no state and may run on any thread.

#include <cstdint>
#include <string>

namespace vindara {

// The whole shortcut, modifiers in the order Ctrl, Alt, Shift, Super:
// "Ctrl+Shift+9", "Super+F5", or the key alone without modifiers.
std::string format_shortcut_label(std::uint32_t key, std::uint32_t modifiers);

// One key as a keycap shows it: a character, a glyph ("⌫", "↑"), "Esc",
// "F1".."F20", or "?" for a key without a label.
std::string format_key_label(std::uint32_t key);

// The keyval of the hardware key code without Shift or another level, so a
// shortcut recorded with Shift held stores the base key. The fallback when
// there is no default display or the key code is unknown. Main thread only.
std::uint32_t lookup_base_keyval(std::uint32_t hardware_keycode, std::uint32_t fallback);

}  // namespace vindara
