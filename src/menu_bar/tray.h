#pragma once
// The tray icon's controller as the agent core sees it: visibility from the
// settings, the two menu flags, and the channel of menu messages.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "settings/app_settings.h"
#include "utilities/agent_codes.h"

namespace vindara {

struct TrayAction {
    MenuAction action = MenuAction::CaptureRegion;
};
struct TrayCaptureDisplay {
    std::uint32_t display = 0;
};
struct TrayQuit {};
using TrayMessage = std::variant<TrayAction, TrayCaptureDisplay, TrayQuit>;

// A running tray service. Its thread sends messages; the poll tick receives
// them without waiting.
class TrayHandle {
  public:
    virtual ~TrayHandle() = default;
    virtual std::optional<TrayMessage> try_receive() = 0;
    virtual void update_menu(bool has_last_capture, bool shortcuts_need_setup) = 0;
};

struct TrayController {
    AppSettings settings;
    std::unique_ptr<TrayHandle> tray;
    bool has_last_capture = false;
    bool shortcuts_need_setup = false;
};

TrayController make_tray_controller(const AppSettings& settings);
// Starts or stops the tray service as `showTrayIcon` says.
void refresh_tray_visibility(TrayController& controller);
void update_tray_menu(TrayController& controller);

}  // namespace vindara
