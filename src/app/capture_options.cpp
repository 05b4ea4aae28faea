/*
 * Starts from the portal grant options for these settings, then sets the cursor and window-shadow
 * flags, each off unless the settings hold true.
 */
#include "app/capture_options.h"

#include "permissions/capture_permission.h"

namespace vindara {

CaptureOptions settings_capture_options(const AppSettings& settings) {
    CaptureOptions options = portal_grant_options(settings);
    options.include_cursor = settings_get_bool(settings, "includeCursor", false);
    options.include_window_shadow = settings_get_bool(settings, "includeWindowShadow", false);
    return options;
}

}  // namespace vindara
