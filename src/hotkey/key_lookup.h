#pragma once
// The base key of a hardware key code, asked of GDK: only this part of the
// key handling needs a display.

#include <cstdint>

namespace vindara {

// The keyval of the hardware key code without Shift or another level, so a
// shortcut recorded with Shift held stores the base key. The fallback when
// there is no default display or the key code is unknown. Main thread only.
std::uint32_t lookup_base_keyval(std::uint32_t hardware_keycode, std::uint32_t fallback);

}  // namespace vindara
