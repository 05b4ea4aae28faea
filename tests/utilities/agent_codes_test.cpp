/*
 * Checks how menu actions, capture modes and hotkey actions map onto one another. Each of the four
 * capture actions yields its own mode, and each hotkey action yields the menu action that starts
 * its capture.
 */
#include "utilities/agent_codes.h"

#include <gtest/gtest.h>

namespace vindara {
namespace {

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
    for (const Case& c : captures) EXPECT_EQ(capture_mode_of(c.action), c.mode);
    // The remaining menu actions start no capture, so each of them must map to no mode at all.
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
