#include "app/capture_options.h"

namespace vindara {

CaptureOptions settings_capture_options(const AppSettings& settings) {
    CaptureOptions options;
    options.include_cursor = settings_get_bool(settings, "includeCursor", false);
    options.include_window_shadow = settings_get_bool(settings, "includeWindowShadow", false);
    options.portal_restore_token = settings_get_string(settings, "portalRestoreToken");
    options.keep_portal_restore_token = [&settings](std::string_view token) {
        store_portal_restore_token(settings, token);
    };
    return options;
}

}  // namespace vindara
