#pragma once
// The self-test's window checks: the tray service and its menu, the settings
// window, and the shares window over a seeded history. Main thread.

#include <memory>
#include <string>
#include <vector>

#include "app/self_test.h"
#include "menu_bar/tray.h"

namespace vindara {

// Starts the tray as the agent does and reports its menu. The service is
// handed back, still running, so it stays up (and visible in a panel) until
// the self-test ends.
std::unique_ptr<TrayController> check_tray(SelfTestReport& report);

// The settings window on the page named by "--settings-tab=", in a throw-away
// application; it prints its two lines at once and fails when the window
// never maps.
void check_settings(SelfTestReport& report, SelfTestHold hold,
                    const std::vector<std::string>& arguments);

// The shares window over the self-test's own history, seeded with one live
// and one expired share: shown, counted, closed, reopened and closed again.
void check_shares(SelfTestReport& report, SelfTestHold hold);

}  // namespace vindara
