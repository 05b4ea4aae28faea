#pragma once
// The settings window as the agent core uses it.

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <string_view>

#include "utilities/agent_codes.h"

namespace vindara {

struct SettingsWindow {
    GtkWidget* window = nullptr;  // owned by GTK once built
    std::string page = "general";
    bool visible = false;
};

// `status` is the shortcut back-end's state, none where the session's
// back-end reports none.
SettingsWindow build_settings_window(GtkApplication* application, std::string_view page,
                                     std::optional<ShortcutBindingState> status);
// "general", "shortcuts" or "legal"; anything else selects "general".
void select_settings_page(SettingsWindow& window, std::string_view page);
std::string current_settings_page(const SettingsWindow& window);
void present_settings_window(SettingsWindow& window);
void close_settings_window(SettingsWindow& window);
// The shortcuts page's hint for sessions that cannot grant global shortcuts.
void set_shortcuts_unavailable_hint(SettingsWindow& window, bool visible);

}  // namespace vindara
