#pragma once
// Capture options that keep the portal's restore token in the settings store,
// as the agent does, so that tests can follow a grant across captures.

#include <string_view>

#include "capture/capture_types.h"
#include "settings/app_settings.h"

namespace vindara::testing {

inline CaptureOptions stored_token_options() {
    CaptureOptions options;
    options.portal_restore_token = settings_get_string(shared_settings(), "portalRestoreToken");
    options.keep_portal_restore_token = [](std::string_view token) {
        store_portal_restore_token(shared_settings(), token);
    };
    return options;
}

}  // namespace vindara::testing
