// The onboarding's shortcut test end to end on a private X server: the
// region shortcut pressed through XTest reaches the real X11 key grab, the
// poll tick hands it to the onboarding and starts a real region capture, the
// real editor opens on it, and closing the editor brings the onboarding back
// on its success page.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

#include "app/app_state.h"
#include "app/capture_session.h"
#include "app/poll_tick.h"
#include "settings/recorders.h"
#include "support/main_loop.h"
#include "support/overlay_drag.h"
#include "support/temp_home.h"
#include "support/test_bus.h"
#include "support/test_display.h"
#include "utilities/glib_ptr.h"

namespace vindara {
namespace {

// Reports readiness from its public ready field, true by default. The second test turns it off
// through the shared pointer the onboarding holds.
class ReadyProbe final : public CapturePermissionProbe {
  public:
    bool permission_is_ready() override { return ready; }
    void open_permission_settings() override {}
    bool ready = true;
};

// Runs the main loop for up to 90 s until done returns true.
bool wait_for(const std::function<bool()>& done) {
    return testing::run_main_loop_until(done, std::chrono::seconds(90));
}

// A visible top-level window other than the onboarding: the selection
// overlay, which becomes the editor.
GtkWindow* other_window(GtkWindow* onboarding) {
    GtkWindow* found = nullptr;
    // g_list_model_get_item returns a new reference, which adopt takes over so each item is
    // released after its turn.
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto window = GObjectPtr<GtkWindow>::adopt(
            static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i)));
        if (window.get() == onboarding || !gtk_widget_get_visible(GTK_WIDGET(window.get())))
            continue;
        GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window.get()));
        // The loop keeps the last visible window with a mapped surface, not the first one found.
        if (surface && gdk_surface_get_mapped(surface)) found = window.get();
    }
    return found;
}

class OnboardingShortcutTest : public ::testing::Test {
  protected:
    // The order matters: settings are written first, then read into state before the shortcuts are
    // applied. The onboarding is built only once the hotkeys exist, and the poll tick starts last.
    void SetUp() override {
        ASSERT_TRUE(gtk_init_check());
        const AppSettings& settings = shared_settings();
        settings_set_string(settings, "saveDirectoryPath", (home.root() / "shots").string());
        settings_set_string(settings, "onboarding.step", "2");
        settings_set_string(settings, "captureKeyCode", "57");
        settings_set_string(settings, "captureModifiers", "5");
        state.application = application.get();
        state.capture_values = read_capture_values();
        state.last_settings_revision = settings.current_revision();
        apply_capture_shortcuts(state);
        // The shortcut rebuild finishes later on the main loop, so hotkeys are checked only once
        // nothing is pending.
        ASSERT_TRUE(wait_for([&] { return !shortcut_rebuild_pending(state); }));
        ASSERT_TRUE(state.hotkeys);

        OnboardingServices services;
        services.permission_probe = probe;
        services.login = LoginItemControls{[] { return false; }, [] { return false; },
                                           [](bool) { return std::optional<std::string>(); }};
        state.onboarding = build_onboarding_window(settings, std::move(services));
        present_onboarding_window(*state.onboarding);
        update_onboarding_window(*state.onboarding);
        ASSERT_TRUE(wait_for([&] { return gtk_widget_get_mapped(onboarding_widget()); }));
        // Every 120 ms poll_app_events runs, and returning true keeps the timeout alive. This tick
        // is what hands a grabbed key press to the onboarding.
        tick = add_timeout(120, [this] {
            poll_app_events(state);
            return true;
        });
    }
    void TearDown() override {
        // The tick is dropped first, so no poll runs while the session, recorder slots, editor and
        // hotkeys are cleared.
        tick.reset();
        end_capture_session();
        clear_recorder_slots();
        state.editor.reset();
        state.hotkeys.reset();
    }

    GtkWidget* onboarding_widget() const { return GTK_WIDGET(state.onboarding->window.get()); }

    void press_keys(const std::vector<std::uint32_t>& keysyms) {
        std::vector<xcb_keycode_t> codes;
        // Every keysym is resolved before any key is pressed; value() throws if the display has no
        // keycode for one. Keys go down in order and come up in reverse.
        for (std::uint32_t keysym : keysyms) codes.push_back(display.keycode_for(keysym).value());
        for (xcb_keycode_t code : codes) ASSERT_TRUE(display.press_key(code));
        for (auto it = codes.rbegin(); it != codes.rend(); ++it)
            ASSERT_TRUE(display.release_key(*it));
        display.sync();
    }

    // Drags a selection over the overlay once it shows.
    SourceHandle select_when_the_overlay_shows() {
        // Drags from (100, 100) to (300, 250) once a window other than the onboarding is mapped.
        // The returned handle must be kept for the drag to happen.
        return testing::drag_when_overlay_shows(
            display, [this] { return other_window(state.onboarding->window.get()) != nullptr; },
            {100, 100}, {300, 250});
    }

    testing::TempHome home;
    testing::TestBus bus;
    // At 800x500 the drag's corners lie well inside the screen.
    testing::TestDisplay display{800, 500};
    GObjectPtr<GtkApplication> application = GObjectPtr<GtkApplication>::adopt(
        gtk_application_new("dev.tormel.vindara.test", G_APPLICATION_NON_UNIQUE));
    AppState state;
    // The same probe is handed to the onboarding services, so later changes to ready reach it.
    std::shared_ptr<ReadyProbe> probe = std::make_shared<ReadyProbe>();
    SourceHandle tick;
};

TEST_F(OnboardingShortcutTest, RegionShortcutCapturesIntoTheEditorAndItsCloseShowsSuccess) {
    // Held until the test ends so the pending drag stays scheduled.
    SourceHandle selection = select_when_the_overlay_shows();
    // Combinations nobody grabbed reach the focused window, not the agent.
    press_keys({XK_Control_L, XK_Shift_L, XK_8});
    press_keys({XK_Control_L, XK_9});
    press_keys({XK_Control_L, XK_Shift_L, XK_9});
    // Only the last combination matches the grab set in SetUp; the editor opening shows that it
    // was the one handled.
    ASSERT_TRUE(wait_for([&] { return state.editor && state.editor->window(); }));
    EXPECT_FALSE(gtk_widget_get_visible(onboarding_widget())) << "out of the capture's way";
    EXPECT_TRUE(state.onboarding->state->verified);
    // A verified shortcut leaves the onboarding hidden and waiting for the capture's editor to
    // close.
    EXPECT_TRUE(onboarding_waits_for_test(*state.onboarding));
    ASSERT_TRUE(
        wait_for([&] { return gtk_widget_get_mapped(GTK_WIDGET(state.editor->window())); }));

    // The user closes the editor as usual.
    ASSERT_TRUE(display.move_pointer(400, 300));
    // Escape is sent as a real key press, closing the editor the way a user would.
    press_keys({XK_Escape});
    ASSERT_TRUE(wait_for([&] { return gtk_widget_get_visible(onboarding_widget()); }));
    EXPECT_EQ(std::string(gtk_stack_get_visible_child_name(GTK_STACK(state.onboarding->stack))),
              "success");
    EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(state.onboarding->step_pill_label))),
              "Step 3 of 3");
    EXPECT_FALSE(onboarding_waits_for_test(*state.onboarding));
    // The editor closes first and is disposed later, so this waits for state.editor to empty.
    EXPECT_TRUE(wait_for([&] { return !state.editor; })) << "the closed editor is disposed";
    // One capture, of the one grabbed combination; its file is written on a
    // worker, perhaps after the editor closed.
    const auto saved = [&] {
        int count = 0;
        std::error_code error;
        for ([[maybe_unused]] const auto& entry :
             std::filesystem::directory_iterator(home.root() / "shots", error))
            ++count;
        return count;
    };
    EXPECT_TRUE(wait_for([&] { return saved() >= 1; }));
    // After waiting for a first file, exactly one file shows that three presses made one capture.
    EXPECT_EQ(saved(), 1);
}

TEST_F(OnboardingShortcutTest, ShortcutWithCaptureNotReadyStillCapturesButVerifiesNothing) {
    // With readiness off, the shortcut still captures, but the onboarding stays visible and
    // unverified. After the editor closes it is still on its "shortcut" page.
    probe->ready = false;
    SourceHandle selection = select_when_the_overlay_shows();
    press_keys({XK_Control_L, XK_Shift_L, XK_9});
    ASSERT_TRUE(wait_for([&] { return state.editor && state.editor->window(); }));
    EXPECT_TRUE(gtk_widget_get_visible(onboarding_widget()));
    EXPECT_FALSE(state.onboarding->state->verified);
    EXPECT_FALSE(onboarding_waits_for_test(*state.onboarding));
    ASSERT_TRUE(
        wait_for([&] { return gtk_widget_get_mapped(GTK_WIDGET(state.editor->window())); }));
    gtk_window_close(state.editor->window());
    ASSERT_TRUE(wait_for([&] { return !state.editor; }));
    EXPECT_EQ(std::string(gtk_stack_get_visible_child_name(GTK_STACK(state.onboarding->stack))),
              "shortcut");
}

}  // namespace
}  // namespace vindara
