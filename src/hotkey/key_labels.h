#pragma once
// The texts a user reads for stored shortcuts. Both functions keep no state
// and may run on any thread.

#include <cstdint>
#include <string>

namespace vindara {

// The whole shortcut, modifiers in the order Ctrl, Alt, Shift, Super:
// "Ctrl+Shift+9", "Super+F5", or the key alone without modifiers.
std::string format_shortcut_label(std::uint32_t key, std::uint32_t modifiers);

// One key as a keycap shows it: a character, a glyph ("⌫", "↑"), "Esc",
// "F1".."F20", or "?" for a key without a label.
std::string format_key_label(std::uint32_t key);

}  // namespace vindara
