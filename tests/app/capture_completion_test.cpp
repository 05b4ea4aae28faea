// The capture completion opening the editor on a real screen capture taken
// from a private X server.
#include "app/capture_completion.h"

#include <gtest/gtest.h>

#include <string>

#include "app/capture_session.h"
#include "capture/capture_by_mode.h"
#include "support/main_loop.h"
#include "support/temp_home.h"
#include "support/test_bus.h"
#include "support/test_display.h"

namespace vindara {
namespace {

TEST(CaptureCompletion, ScreenCaptureOpensTheEditorFullScreen) {
    testing::TempHome home;
    testing::TestBus bus;
    // The 1920x1080 size is what the editor bounds line below expects for the bounds, the image
    // and the window alike.
    testing::TestDisplay display(1920, 1080);
    ASSERT_TRUE(gtk_init_check());
    settings_set_string(shared_settings(), "saveDirectoryPath", (home.root() / "shots").string());
    // The window covers x 1200..1500 and y 700..900 in colour 0x3366cc, so pixel (1300, 800) lies
    // inside it; the last check looks for that colour there.
    auto window = display.map_window({1200, 700, 300, 200, 0x3366cc, "content", true});
    ASSERT_TRUE(window);

    // The session is begun by hand as a capture would; the final check expects the completion to
    // have ended it.
    ASSERT_TRUE(begin_capture_session(CaptureMode::Screen));
    CaptureOutcome outcome = capture_by_mode(CaptureMode::Screen, {});
    ASSERT_FALSE(outcome.failure());
    // What the screen shows from now on is the editor's.
    display.destroy_window(*window);
    // The sync makes the server drop the window before the editor opens. After that, the 0x3366cc
    // colour at (1300, 800) can only come from the editor drawing the captured image.
    display.sync();

    AppState state;
    ::testing::internal::CaptureStderr();
    // The completion creates state.editor and writes its geometry line to stderr, which is
    // captured here.
    handle_capture_outcome(state, std::move(outcome));
    ASSERT_TRUE(state.editor);
    EditorWindow& editor = *state.editor;
    // Waits up to 90 s until the editor is mapped and its geometry line is written. stderr is read
    // only after this wait, so the line is already there.
    const bool shown = testing::run_main_loop_until(
        [&] {
            return gtk_widget_get_mapped(GTK_WIDGET(editor.window())) &&
                   !editor.geometry_line_pending();
        },
        std::chrono::seconds(90));
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(shown);
    EXPECT_NE(err.find("Vindara: editor bounds=1920x1080 at (0, 0) image=1920x1080 at (0, 0) "
                       "window=1920x1080\n"),
              std::string::npos)
        << err;
    EXPECT_TRUE(testing::run_main_loop_until(
        [&] {
            display.sync();
            // The editor shows the full-screen image at (0, 0) without offset, so the destroyed
            // window's colour reappears at its own screen position.
            return display.pixel(1300, 800) == 0x3366ccu;
        },
        std::chrono::seconds(90)));
    // Handling the outcome leaves no capture session running.
    EXPECT_EQ(capture_session_mode(), std::nullopt);
}

TEST(CaptureCompletion, ClosingTheEditorBringsBackAWaitingOnboardingIfItIsStillThere) {
    testing::TempHome home;
    testing::TestBus bus;
    testing::TestDisplay display(640, 480);
    ASSERT_TRUE(gtk_init_check());
    settings_set_string(shared_settings(), "saveDirectoryPath", (home.root() / "shots").string());

    AppState state;
    state.onboarding = std::make_unique<OnboardingWindow>();
    const std::shared_ptr<OnboardingState> onboarding = state.onboarding->state;
    // Each round resets hidden_for_test and success, so each close is judged only on what it
    // changed itself.
    const auto open_editor = [&] {
        onboarding->hidden_for_test = true;
        onboarding->success = false;
        ASSERT_TRUE(begin_capture_session(CaptureMode::Screen));
        CaptureOutcome outcome = capture_by_mode(CaptureMode::Screen, {});
        ASSERT_FALSE(outcome.failure());
        handle_capture_outcome(state, std::move(outcome));
        ASSERT_TRUE(state.editor);
        ASSERT_TRUE(state.editor->window());
    };

    ::testing::internal::CaptureStderr();
    ASSERT_NO_FATAL_FAILURE(open_editor());
    // Closing the editor while the onboarding still exists makes it shown again (hidden_for_test
    // cleared) and marks success.
    gtk_window_close(state.editor->window());
    EXPECT_FALSE(onboarding->hidden_for_test);
    EXPECT_TRUE(onboarding->success);

    // The onboarding ends while the editor is open: closing the editor then
    // has nothing to bring back and must not reach the old one.
    ASSERT_NO_FATAL_FAILURE(open_editor());
    // The local shared_ptr keeps the old onboarding's state alive after the reset. This lets the
    // checks below see that the close left that state untouched.
    state.onboarding.reset();
    gtk_window_close(state.editor->window());
    EXPECT_TRUE(onboarding->hidden_for_test);
    EXPECT_FALSE(onboarding->success);
    (void)::testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace vindara
