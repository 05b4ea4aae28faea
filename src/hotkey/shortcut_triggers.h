#pragma once
// How the capture shortcuts are described to the desktop's shortcut services
// and how their answers are read back. Pure functions; any thread may call
// them. The texts are fixed English: the desktop shows them as they are.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "utilities/agent_codes.h"

namespace vindara {

// "Capture screenshot", "Capture window", "Capture screen"; "Vindara capture"
// for a number that names no action.
std::string describe_shortcut_action(HotkeyAction action);

// The portal's trigger text, such as "CTRL+SHIFT+9"; none when the key has no
// name the portal understands, whatever the modifiers.
std::optional<std::string> format_portal_trigger(std::uint32_t key, std::uint32_t modifiers);

// The X keysym name of a key the portal can be asked for.
std::optional<std::string> name_key_for_portal(std::uint32_t key);

// The text of an unshifted printable key (keyvals 32 to 122): "Space",
// digits, lower-case letters and the unshifted punctuation. Shifted symbols
// and upper-case letters have none.
std::optional<std::string_view> name_printable_key(std::uint32_t key);

// "F1" to "F20" for the keyvals of those function keys.
std::optional<std::string> name_function_key(std::uint32_t key);

// False for an empty or blank trigger and for "none" or "disabled" in any
// letter case: the desktop's ways of saying a shortcut has no keys.
bool is_real_trigger(std::string_view text);

}  // namespace vindara
