/*
 * Builds a SaveRequest from the settings as they are at call time. A missing or empty folder gives
 * the default, and an absent or other saveFormat compares unequal to "jpeg", so it gives PNG.
 */
#include "settings/save_settings.h"

namespace vindara {

SaveRequest settings_save_request(const AppSettings& settings) {
    SaveRequest request;
    if (auto stored = settings_get_string(settings, "saveDirectoryPath");
        stored && !stored->empty())
        request.folder = *stored;
    else
        request.folder = default_save_directory();
    request.format = settings_get_string(settings, "saveFormat") == "jpeg" ? ImageFormat::Jpeg
                                                                           : ImageFormat::Png;
    return request;
}

}  // namespace vindara
