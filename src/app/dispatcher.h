#pragma once
#include <string>

#include "app/app_state.h"
#include "settings/settings_rules.h"
#include "utilities/agent_codes.h"

namespace vindara {

// The page address of a web-page action (Help..Eula), else empty.
std::string web_page_url(MenuAction action);

void dispatch_app_action(AppState& state, MenuAction action);

}  // namespace vindara
