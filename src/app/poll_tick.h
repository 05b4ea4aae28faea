#pragma once
#include "app/app_state.h"

namespace vindara {
// The 120 ms heartbeat on the main thread: closed editor, finished captures,
// settings changes, shortcut status, hotkeys, tray messages, in that order.
void poll_app_events(AppState& state);
}  // namespace vindara
