#pragma once
// The tray icon's controller as the agent core sees it: visibility from the
// settings, the two menu flags, and the channel of menu messages. Main thread.

#include <atomic>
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
    // Rebuilds the menu from the settings with the two flags and publishes it;
    // returns once the tray thread has done so.
    virtual void update_menu(bool has_last_capture, bool shortcuts_need_setup) = 0;
    // The menu's entries, hidden ones included, as the tray thread holds them.
    virtual std::size_t menu_entry_count() { return 0; }
    // Whether the tray thread still serves the item (it has not ended).
    virtual bool service_running() const { return false; }
};

// Watches the session bus for org.kde.StatusNotifierWatcher to get an owner.
class WatcherWait {
  public:
    WatcherWait();
    ~WatcherWait();
    WatcherWait(const WatcherWait&) = delete;
    WatcherWait& operator=(const WatcherWait&) = delete;
    // True once after the watcher appeared, then false until it appears again.
    bool take_appeared() { return appeared_->exchange(false); }

  private:
    unsigned watch_ = 0;
    std::shared_ptr<std::atomic<bool>> appeared_ = std::make_shared<std::atomic<bool>>(false);
};

struct TrayController {
    AppSettings settings;
    std::unique_ptr<TrayHandle> tray;
    bool has_last_capture = false;
    bool shortcuts_need_setup = false;
    // While the tray is wanted but could not register: watches for a
    // StatusNotifierWatcher to appear (a panel that starts after the agent).
    std::unique_ptr<WatcherWait> waiting_for_watcher;
};

TrayController make_tray_controller(const AppSettings& settings);

// `showTrayIcon` absent, "1" or "true": shown; any other value: hidden.
bool tray_icon_wanted(const AppSettings& settings);

// Starts or stops the tray service as `showTrayIcon` says. A start that fails
// prints "Vindara: tray registration failed: {}" and leaves no tray.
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

// True once (then false again) after a StatusNotifierWatcher appeared while
// the wanted tray had none to register with; the poll tick then refreshes.
bool take_tray_retry(TrayController& controller);

}  // namespace vindara
