#include "utilities/agent_codes.h"

#include <gtest/gtest.h>

namespace vindara {
namespace {

TEST(AgentCodes, MenuActionCodesReadBackAsTheirActions) {
    const MenuAction in_order[] = {
        MenuAction::CaptureRegion, MenuAction::CaptureWindow,
        MenuAction::CaptureScreen, MenuAction::CaptureDisplay,
        MenuAction::CopyLast,      MenuAction::Shares,
        MenuAction::Settings,      MenuAction::Help,
        MenuAction::Feedback,      MenuAction::Privacy,
        MenuAction::Terms,         MenuAction::Eula,
        MenuAction::About,         MenuAction::ConfigureShortcuts,
        MenuAction::Quit,
    };
    for (std::int64_t code = 0; code < 15; ++code)
        EXPECT_EQ(menu_action_from_code(code), in_order[code]) << code;
    for (std::int64_t code : {-1LL, 15LL, 255LL, 256LL, 4294967295LL})
        EXPECT_EQ(menu_action_from_code(code), std::nullopt) << code;
}

TEST(AgentCodes, CaptureActionsAndModesPair) {
    struct Case {
        MenuAction action;
        CaptureMode mode;
    };
    const Case captures[] = {
        {MenuAction::CaptureRegion, CaptureMode::Region},
        {MenuAction::CaptureWindow, CaptureMode::Window},
        {MenuAction::CaptureScreen, CaptureMode::Screen},
        {MenuAction::CaptureDisplay, CaptureMode::Display},
    };
    for (const Case& c : captures) {
        EXPECT_EQ(capture_mode_of(c.action), c.mode);
        EXPECT_EQ(capture_action(c.mode), c.action);
    }
    for (MenuAction other : {MenuAction::CopyLast, MenuAction::Settings, MenuAction::About,
                             MenuAction::ConfigureShortcuts, MenuAction::Quit})
        EXPECT_EQ(capture_mode_of(other), std::nullopt);
}

TEST(AgentCodes, HotkeyActionsStartTheirCaptures) {
    EXPECT_EQ(menu_action_of(HotkeyAction::Region), MenuAction::CaptureRegion);
    EXPECT_EQ(menu_action_of(HotkeyAction::Window), MenuAction::CaptureWindow);
    EXPECT_EQ(menu_action_of(HotkeyAction::Screen), MenuAction::CaptureScreen);
}

}  // namespace
}  // namespace vindara
