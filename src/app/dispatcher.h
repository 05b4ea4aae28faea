#pragma once
#include <cstdint>
#include <string>

#include "app/app_state.h"

namespace vindara {

enum class MenuAction : std::uint8_t {
    CaptureRegion = 0,
    CaptureWindow = 1,
    CaptureScreen = 2,
    CaptureDisplay = 3,
    CopyLast = 4,
    Shares = 5,
    Settings = 6,
    Help = 7,
    Feedback = 8,
    Privacy = 9,
    Terms = 10,
    Eula = 11,
    About = 12,
    ConfigureShortcuts = 13,
    Quit = 14,
};

// The product web site; the web-page actions open pages below it.
inline constexpr const char* kProductSiteUrl = "https://vindara.app";

// The page address of a web-page action (Help..Eula), else empty.
std::string web_page_url(MenuAction action);

// Carries out one action code 0..14; other codes are ignored.
void dispatch_app_action(AppState& state, std::uint8_t code);

}  // namespace vindara
