#include "menu_bar/tray.h"

namespace vindara {

TrayController make_tray_controller(const AppSettings& settings) {
    TrayController controller;
    controller.settings = settings;
    return controller;
}

void refresh_tray_visibility(TrayController&) {
    // No tray service yet: the agent runs without an icon.
}

void update_tray_menu(TrayController& controller) {
    if (controller.tray)
        controller.tray->update_menu(controller.has_last_capture, controller.shortcuts_need_setup);
}

}  // namespace vindara
