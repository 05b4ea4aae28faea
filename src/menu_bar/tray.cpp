#include "menu_bar/tray.h"

#include <gio/gio.h>

#include <atomic>
#include <cstdio>

#include "menu_bar/tray_service.h"

namespace vindara {

namespace {

using AppearedFlag = std::shared_ptr<std::atomic<bool>>;

}  // namespace

WatcherWait::WatcherWait() {
    // The callback's data is its own reference to the flag, released by the
    // watch's destroy notification, so it never outlives what it points at.
    auto data = std::make_unique<AppearedFlag>(appeared_);
    watch_ = g_bus_watch_name(
        G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer flag) {
            (*static_cast<AppearedFlag*>(flag))->store(true);
        },
        nullptr, data.release(),
        [](gpointer flag) { std::unique_ptr<AppearedFlag>(static_cast<AppearedFlag*>(flag)); });
}

WatcherWait::~WatcherWait() {
    if (watch_ != 0) g_bus_unwatch_name(watch_);
}

TrayController make_tray_controller(const AppSettings& settings) {
    TrayController controller;
    controller.settings = settings;
    return controller;
}

bool tray_icon_wanted(const AppSettings& settings) {
    auto value = settings_get_string(settings, "showTrayIcon");
    return !value || *value == "1" || *value == "true";
}

void refresh_tray_visibility(TrayController& controller) {
    bool wanted = tray_icon_wanted(controller.settings);
    if (!wanted) {
        controller.tray.reset();
        controller.waiting_for_watcher.reset();
        return;
    }
    if (controller.tray) return;
    auto started =
        start_tray_service(controller.settings, current_tray_item_look(), current_tray_displays());
    if (!started) {
        std::fprintf(stderr, "Vindara: tray registration failed: %s\n",
                     started.error().message.c_str());
        if (!controller.waiting_for_watcher)
            controller.waiting_for_watcher = std::make_unique<WatcherWait>();
        return;
    }
    controller.tray = std::move(*started);
    controller.waiting_for_watcher.reset();
}

void update_tray_menu(TrayController& controller) {
    if (controller.tray)
        controller.tray->update_menu(controller.has_last_capture, controller.shortcuts_need_setup);
}

void set_tray_flags(TrayController& controller, const TrayFlagChange& change) {
    if (change.has_last_capture) controller.has_last_capture = *change.has_last_capture;
    if (change.shortcuts_need_setup) controller.shortcuts_need_setup = *change.shortcuts_need_setup;
    refresh_tray_visibility(controller);
    update_tray_menu(controller);
}

bool take_tray_retry(TrayController& controller) {
    return controller.waiting_for_watcher && controller.waiting_for_watcher->take_appeared();
}

}  // namespace vindara
