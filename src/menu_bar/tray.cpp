/*
 * Keeps the tray service in step with the settings and the two menu flags for the main thread.
 * refresh_tray_visibility starts the service, stops it by dropping the handle, or retries a failed
 * registration. update_tray_menu forwards the flags to a running service. set_tray_flags stores
 * new flag values and then runs both, in that order.
 */
#include "menu_bar/tray.h"

#include <cstdio>

#include "menu_bar/tray_service.h"

namespace vindara {

TrayController make_tray_controller(const AppSettings& settings) {
    TrayController controller;
    controller.settings = settings;
    return controller;
}

// An absent setting counts as shown, so a new install has a tray icon. Any other value, such as
// "0" or "false", hides it.
bool tray_icon_wanted(const AppSettings& settings) {
    auto value = settings_get_string(settings, "showTrayIcon");
    return !value || *value == "1" || *value == "true";
}

void refresh_tray_visibility(TrayController& controller) {
    bool wanted = tray_icon_wanted(controller.settings);
    // Resetting the handle destroys the service, which stops its thread and waits for it.
    if (!wanted) {
        controller.tray.reset();
        return;
    }
    if (controller.tray) {
        // A handle that already exists is never restarted. Only its registration is resumed, and
        // only after a failure.
        if (controller.tray->registration_failed()) controller.tray->register_again();
        return;
    }
    auto started =
        start_tray_service(controller.settings, current_tray_item_look(), current_tray_displays());
    // On a start failure the handle stays empty, so the next refresh tries a fresh start.
    if (!started) {
        std::fprintf(stderr, "Vindara: tray registration failed: %s\n",
                     started.error().message.c_str());
        return;
    }
    controller.tray = std::move(*started);
}

void update_tray_menu(TrayController& controller) {
    if (controller.tray)
        controller.tray->update_menu(controller.has_last_capture, controller.shortcuts_need_setup);
}

// The visibility refresh comes before the menu update. A service that has just started built its
// first menu with both flags false, and the update then rebuilds the menu with the stored flags.
void set_tray_flags(TrayController& controller, const TrayFlagChange& change) {
    if (change.has_last_capture) controller.has_last_capture = *change.has_last_capture;
    if (change.shortcuts_need_setup) controller.shortcuts_need_setup = *change.shortcuts_need_setup;
    refresh_tray_visibility(controller);
    update_tray_menu(controller);
}

}  // namespace vindara
