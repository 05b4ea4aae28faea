#include "settings/settings_window.h"

#include <cstdio>

namespace vindara {

SettingsWindow build_settings_window(GtkApplication*, std::string_view page,
                                     std::optional<ShortcutBindingState>) {
    SettingsWindow window;
    select_settings_page(window, page);
    return window;
}

void select_settings_page(SettingsWindow& window, std::string_view page) {
    window.page = (page == "shortcuts" || page == "legal") ? std::string(page) : "general";
}

std::string current_settings_page(const SettingsWindow& window) {
    return window.page;
}

void present_settings_window(SettingsWindow& window) {
    window.visible = true;
    std::fprintf(stderr, "Vindara: open settings on %s: the settings window is not available yet\n",
                 window.page.c_str());
}

void close_settings_window(SettingsWindow& window) {
    window.visible = false;
}

void set_shortcuts_unavailable_hint(SettingsWindow&, bool) {}

}  // namespace vindara
