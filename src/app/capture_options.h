#pragma once
// The capture options as the user's settings give them. Read afresh for every
// capture, so a change in the settings window applies to the next one.

#include "capture/capture_types.h"
#include "settings/app_settings.h"

namespace vindara {

// "includeCursor" and "includeWindowShadow" (off unless set to true), the
// stored "portalRestoreToken", and a keeper that stores a new token back into
// `settings`, which must outlive the options.
CaptureOptions settings_capture_options(const AppSettings& settings);

}  // namespace vindara
