#pragma once
// The tray icon's controller as the agent core sees it: visibility from the
// settings, the two menu flags, and the channel of menu messages. Main thread.

#include <cstdint>
#include <memory>
#include <optional>

#include "menu_bar/tray_menu.h"
#include "settings/app_settings.h"

namespace vindara {

// A running tray service. Its thread sends messages; the poll tick receives
// them without waiting. Destroying the handle stops the service and waits
// until it has stopped; messages not yet received are dropped.
class TrayHandle {
  public:
    virtual ~TrayHandle() = default;
    virtual std::optional<TrayMessage> try_receive() = 0;
    // Rebuilds the menu from the settings with the two flags and hands it to
    // the tray thread, which publishes it; returns at once.
    virtual void update_menu(bool has_last_capture, bool shortcuts_need_setup) = 0;
    // The menu's entries, hidden ones included, as last built: what the tray
    // thread holds once it has taken the latest update.
    virtual std::size_t menu_entry_count() { return 0; }
    // Whether the tray thread serves the item and a watcher has taken it.
    virtual bool service_running() const { return false; }
    // Whether the last registration failed (said on standard error); the
    // item is still served, and registers when a watcher appears.
    virtual bool registration_failed() const { return false; }
    // After a failure: tries the registration again from the step that
    // failed, without waiting for it.
    virtual void register_again() {}
};

struct TrayController {
    AppSettings settings;
    std::unique_ptr<TrayHandle> tray;
    bool has_last_capture = false;
    bool shortcuts_need_setup = false;
};

TrayController make_tray_controller(const AppSettings& settings);

// `showTrayIcon` absent, "1" or "true": shown; any other value: hidden.
bool tray_icon_wanted(const AppSettings& settings);

// Starts or stops the tray service as `showTrayIcon` says; neither waits for
// the bus. A registration that fails prints "Vindara: tray registration
// failed: {}" once it is known; the next refresh tries it again.
void refresh_tray_visibility(TrayController& controller);
void update_tray_menu(TrayController& controller);

// The menu flags to change; a flag left empty keeps its value.
struct TrayFlagChange {
    std::optional<bool> has_last_capture = std::nullopt;
    std::optional<bool> shortcuts_need_setup = std::nullopt;
};

// Writes the flags, then brings the tray in line with them and with the
// settings: started or stopped as `showTrayIcon` says, its menu rebuilt. With
// no change it only does the latter, after the settings changed.
void set_tray_flags(TrayController& controller, const TrayFlagChange& change = {});

}  // namespace vindara
