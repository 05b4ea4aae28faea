#pragma once
// Where and as what the settings say captures are saved; read afresh for
// every save, so a change in the settings window applies to the next one.

#include "settings/app_settings.h"
#include "utilities/capture_saving.h"

namespace vindara {

// "saveDirectoryPath" as it stands when set and not empty, else the default
// folder; JPEG exactly when "saveFormat" is "jpeg" (any other value, other
// case included, saves PNG).
SaveRequest settings_save_request(const AppSettings& settings);

}  // namespace vindara
