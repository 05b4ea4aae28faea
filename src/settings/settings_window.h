#pragma once
// The settings window: a sidebar with the product's name and three rows
// beside a stack of three pages (General, Shortcuts, Legal). Built once, kept
// by the agent, hidden on close and presented again on the requested page;
// rebuilt when the interface language changes. GTK main thread only.

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <string_view>

#include "settings/app_settings.h"
#include "settings/shortcuts_page.h"
#include "utilities/agent_codes.h"
#include "utilities/glib_ptr.h"

namespace vindara {

struct SettingsWindow {
    AppSettings settings;
    ShortcutsPage shortcuts;
    OwnedWindow window;
    GtkWidget* general_page = nullptr;
    GtkWidget* stack = nullptr;
    GtkWidget* navigation = nullptr;
};

// `status` is the portal or KDE back-end's state; none for X11, a session
// without a back-end or no running hotkey service. `backend` is the session's
// shortcut back-end (the Shortcuts page's layout depends on it), asked for
// by the caller without waiting (detect_shortcut_backend_async). The window
// is not presented.
SettingsWindow build_settings_window(GtkApplication* application, std::string_view page,
                                     std::optional<ShortcutBindingState> status,
                                     ShortcutBackend backend);
// "general", "shortcuts" or "legal" with its sidebar row; any other name
// changes nothing.
void select_settings_page(SettingsWindow& window, std::string_view page);
// The stack name of the page shown; "general" when none is.
std::string current_settings_page(const SettingsWindow& window);
void present_settings_window(SettingsWindow& window);
bool settings_window_visible(const SettingsWindow& window);
// Ends the window for good, first stopping a recorder that records in it.
void close_settings_window(SettingsWindow& window);
// The Shortcuts page's hint for a desktop that refused the shortcuts.
void set_shortcuts_unavailable_hint(SettingsWindow& window,
                                    std::optional<ShortcutBindingState> status);

}  // namespace vindara
