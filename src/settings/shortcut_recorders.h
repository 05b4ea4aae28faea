#pragma once
// Shortcut recorders take global hotkey presses while they record, so a press
// meant for a recorder does not start a capture.

#include <cstdint>
#include <functional>

namespace vindara {

// True when a recorder takes the combination (one is recording, or the same
// combination was recorded moments ago).
bool route_hotkey_to_recorder(std::uint32_t key, std::uint32_t modifiers);

// Installs the active recorder; an empty function ends recording.
using RecorderSink = std::function<void(std::uint32_t key, std::uint32_t modifiers)>;
void set_active_shortcut_recorder(RecorderSink sink);

}  // namespace vindara
