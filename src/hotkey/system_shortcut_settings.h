#pragma once
// Opening the desktop's own shortcut settings, where a Wayland desktop lets
// the user give the capture shortcuts their keys.

#include <cstdint>
#include <string>
#include <vector>

namespace vindara {

// hotkey_service.h, which includes this header, defines it.
enum class ShortcutBackend : std::uint8_t;

// On KDE Wayland the keyboard-shortcut module (open_kde_shortcut_settings);
// elsewhere the portal's shortcut configuration, asked for on a thread of its
// own. `backend` is the session's, as the caller learnt it
// (detect_shortcut_backend_async). Main thread; returns at once. Failures
// reach the user as a toast.
void open_system_shortcut_settings(ShortcutBackend backend);

// Starts the first of plasma-open-settings, kcmshell6 and systemsettings that
// starts; a toast when none does. Main thread.
void open_kde_shortcut_settings();

// The programs tried, in order, with their arguments.
std::vector<std::vector<std::string>> kde_shortcut_settings_commands();

}  // namespace vindara
