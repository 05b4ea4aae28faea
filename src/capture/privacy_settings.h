#pragma once

namespace vindara {

// Opens the desktop's privacy settings through xdg-open without waiting; a
// failure to start is ignored, since the user can open them by hand.
void open_privacy_settings();

}  // namespace vindara
