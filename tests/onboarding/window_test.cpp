// The onboarding window on a private X server: built as the agent builds it,
// driven by its buttons and by XTest keys, with a scripted permission probe
// and launch-at-login controls whose answers the test sets.
#include "onboarding/window.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "onboarding/test_probe.h"
#include "settings/recorders.h"
#include "support/main_loop.h"
#include "support/temp_home.h"
#include "support/test_display.h"
#include "utilities/l10n.h"
#include "utilities/png_encoding.h"

namespace vindara {
namespace {

using testing::TestDisplay;

// Runs the main loop until the condition holds and returns false if 60 seconds pass first; callers
// wrap it in ASSERT_TRUE, so a timeout fails the test instead of hanging it.
bool wait_for(const std::function<bool()>& done) {
    // Generous: the sanitizers and a loaded machine slow GTK down a lot; every
    // wait ends as soon as its condition holds.
    return testing::run_main_loop_until(done, std::chrono::seconds(60));
}

std::string label_text(GtkWidget* label) {
    return gtk_label_get_text(GTK_LABEL(label));
}

// Reads the label child first and only then the button's own label property; a button with
// neither, such as one holding only an icon, gives an empty string rather than a null pointer.
std::string button_text(GtkWidget* button) {
    GtkWidget* child = gtk_button_get_child(GTK_BUTTON(button));
    if (GTK_IS_LABEL(child)) return label_text(child);
    const char* label = gtk_button_get_label(GTK_BUTTON(button));
    return label ? label : "";
}

// Collects every label's text in depth-first order, a parent's label before its children's, so
// tests can compare whole sequences such as the keycap row in order.
std::vector<std::string> texts_in(GtkWidget* widget) {
    std::vector<std::string> texts;
    // Held in a std::function so the lambda can call itself on each child.
    std::function<void(GtkWidget*)> walk = [&](GtkWidget* node) {
        if (GTK_IS_LABEL(node)) texts.push_back(label_text(node));
        for (GtkWidget* child = gtk_widget_get_first_child(node); child;
             child = gtk_widget_get_next_sibling(child))
            walk(child);
    };
    walk(widget);
    return texts;
}

// State behind the fake launch-at-login controls: `applied` records every request, failed ones
// included, while `enabled` changes only when a request succeeds.
struct LoginFake {
    bool can_change = true;
    bool enabled = false;
    bool fail = false;
    std::vector<bool> applied;
};

class OnboardingWindowTest : public ::testing::Test {
  protected:
    // The stored shortcut 57 with modifiers 5 is the one the tests later expect to read as
    // Ctrl+Shift+9 and to verify against.
    void SetUp() override {
        ASSERT_TRUE(gtk_init_check());
        settings_put_string(settings, "captureKeyCode", "57");
        settings_put_string(settings, "captureModifiers", "5");
    }
    // Frees any recorder slot a test left taken, so a later test cannot find its hotkeys caught by
    // a recorder from a window that is gone.
    void TearDown() override { clear_recorder_slots(); }

    // With a step given, it is written before building so the window opens on that page; with
    // none, the stored value stands, which on a fresh settings file means the welcome page.
    std::unique_ptr<OnboardingWindow> build(std::optional<std::string> step = std::nullopt) {
        if (step) settings_put_string(settings, "onboarding.step", *step);
        OnboardingServices services;
        services.permission_probe = probe;
        // The lambdas capture the fixture, which outlives every window a test builds; `set`
        // returns an error text on failure and leaves `enabled` unchanged, so the window has to
        // put the check back itself.
        services.login =
            LoginItemControls{.can_change = [this] { return login.can_change; },
                              .is_enabled = [this] { return login.enabled; },
                              .set = [this](bool enable) -> std::optional<std::string> {
                                  login.applied.push_back(enable);
                                  if (login.fail) return std::string("read-only folder");
                                  login.enabled = enable;
                                  return std::nullopt;
                              }};
        // Answers at once with `desktop_manages_shortcut`, or, when deferring, queues the callback
        // so a test can answer later or after the window is gone.
        services.desktop_manages_shortcut = [this](std::function<void(bool)> done) {
            if (defer_desktop_answers)
                desktop_answers.push_back(std::move(done));
            else
                done(desktop_manages_shortcut);
        };
        return build_onboarding_window(settings, std::move(services));
    }

    // Presents, refreshes and focuses in that order, then waits until GTK has mapped the window
    // with a real width and syncs with the X server, so pixel reads and key presses see the drawn
    // window.
    void show(OnboardingWindow& window) {
        // Recorded so `screenshot` can find the stack of whichever window is visible.
        windows_shown.push_back(&window);
        present_onboarding_window(window);
        update_onboarding_window(window);
        focus_onboarding_button(window);
        ASSERT_TRUE(wait_for([&] {
            GtkWidget* widget = GTK_WIDGET(window.window.get());
            return gtk_widget_get_mapped(widget) && gtk_widget_get_width(widget) > 0;
        }));
        display.sync();
    }

    void click(GtkWidget* button) { g_signal_emit_by_name(button, "clicked"); }

    // The stack's visible child name is the page the user sees, e.g. "welcome" or "permission".
    std::string page(const OnboardingWindow& window) {
        return gtk_stack_get_visible_child_name(GTK_STACK(window.stack));
    }

    // Checks all three dots as it goes: exactly one has the "active" class and is 19 wide, the
    // others are 8 wide, every dot is 8 high; returns -1 when no dot is active.
    int active_dot(const OnboardingWindow& window) {
        int active = -1;
        for (int i = 0; i < 3; ++i) {
            GtkWidget* dot = window.step_dots[static_cast<std::size_t>(i)];
            int w = 0, h = 0;
            gtk_widget_get_size_request(dot, &w, &h);
            if (gtk_widget_has_css_class(dot, "active")) {
                EXPECT_EQ(active, -1) << "two active dots";
                EXPECT_EQ(w, 19);
                active = i;
            } else {
                EXPECT_EQ(w, 8);
            }
            EXPECT_EQ(h, 8);
        }
        return active;
    }

    // Keys through XTest with the pointer over the window: without a window
    // manager the X focus follows the pointer.
    void press_keys(const std::vector<std::uint32_t>& keysyms) {
        // 360,224 is the centre of the 720 by 448 area the screenshot reads from the root's
        // origin.
        ASSERT_TRUE(display.move_pointer(360, 224));
        std::vector<xcb_keycode_t> codes;
        // Every keycode is resolved before the first press, so a keysym with no keycode fails the
        // test before any key is left held down.
        for (std::uint32_t keysym : keysyms) codes.push_back(display.keycode_for(keysym).value());
        // Pressed in order and released in reverse, as a user holding Control and Shift before the
        // letter would.
        for (xcb_keycode_t code : codes) ASSERT_TRUE(display.press_key(code));
        for (auto it = codes.rbegin(); it != codes.rend(); ++it)
            ASSERT_TRUE(display.release_key(*it));
        display.sync();
    }

    // A look at the screen as the user has it, read back from the X server,
    // when asked for (VINDARA_TEST_SCREENSHOTS names a folder).
    void screenshot(const std::string& name) {
        // Without the variable no image is taken and the test runs unchanged.
        const char* folder = std::getenv("VINDARA_TEST_SCREENSHOTS");
        if (!folder) return;
        GtkWidget* stack = nullptr;
        // The last visible window in the list wins; with none visible, `stack` stays null and the
        // wait below passes at once.
        for (auto* w : windows_shown)
            if (gtk_widget_get_visible(GTK_WIDGET(w->window.get()))) stack = w->stack;
        // Waits for the page transition to finish and then 400 ms more so the final frame is on
        // screen before it is read.
        ASSERT_TRUE(wait_for(
            [&] { return !stack || !gtk_stack_get_transition_running(GTK_STACK(stack)); }));
        testing::run_main_loop_for(std::chrono::milliseconds(400));
        display.sync();
        xcb_connection_t* c = display.connection();
        // Reads the 720 by 448 area at the root's origin in Z-pixmap format with every plane
        // (~0u).
        CPtr<xcb_get_image_reply_t> shot(xcb_get_image_reply(
            c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, display.root(), 0, 0, 720, 448, ~0u),
            nullptr));
        ASSERT_TRUE(shot);
        const std::uint8_t* bgrx = xcb_get_image_data(shot.get());
        RgbaImage image(720, 448);
        // Treats the reply as four bytes per pixel in blue, green, red, unused order: bytes 0x10,
        // 0x20, 0x30, x become 0x30, 0x20, 0x10, 255 in the RGBA image.
        for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
            image.pixels[i] = bgrx[i + 2];
            image.pixels[i + 1] = bgrx[i + 1];
            image.pixels[i + 2] = bgrx[i];
            image.pixels[i + 3] = 255;
        }
        auto png = encode_png(image);
        ASSERT_TRUE(png);
        // Written as `<folder>/<name>.png`; the stream is a temporary, so the file is closed at
        // the end of the statement.
        std::ofstream(std::string(folder) + "/" + name + ".png", std::ios::binary)
            .write(reinterpret_cast<const char*>(png->data()),
                   static_cast<std::streamsize>(png->size()));
    }

    testing::TempHome home;
    // Larger than the 720 by 448 window so the whole window fits on the screen.
    TestDisplay display{1024, 640};
    AppSettings settings =
        open_settings_suite("onboarding", home.config_home() / "onboarding.json");
    // Starts not ready, so the permission page opens pending unless a test flips `ready`.
    std::shared_ptr<ScriptedProbe> probe = std::make_shared<ScriptedProbe>(false);
    LoginFake login;
    bool desktop_manages_shortcut = false;
    // Set: the desktop's answers wait in `desktop_answers` until a test gives them.
    bool defer_desktop_answers = false;
    std::vector<std::function<void(bool)>> desktop_answers;
    std::vector<OnboardingWindow*> windows_shown;
};

// The window is built hidden and only appears through `show`.
TEST_F(OnboardingWindowTest, FixedUndecoratedWindowOfItsOwnSizeHiddenOnClose) {
    auto window = build();
    GtkWindow* gtk_window = window->window.get();
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(gtk_window))) << "built, not shown";
    show(*window);
    EXPECT_FALSE(gtk_window_get_decorated(gtk_window));
    EXPECT_FALSE(gtk_window_get_resizable(gtk_window));
    EXPECT_EQ(gtk_widget_get_width(GTK_WIDGET(gtk_window)), 720);
    EXPECT_EQ(gtk_widget_get_height(GTK_WIDGET(gtk_window)), 448);
    EXPECT_STREQ(gtk_window_get_title(gtk_window), "Welcome to Vindara");
    EXPECT_TRUE(gtk_widget_has_css_class(GTK_WIDGET(gtk_window), "vindara-onboarding"));
    EXPECT_EQ(gtk_window_get_focus(gtk_window), window->primary);
    // The painted background, read back from the X server: the warm glow on
    // the right, the dark left edge.
    const auto right = display.pixel(690, 200);
    // Bits 16 to 23 of each pixel hold red: the right side must beat the left by more than 40 and
    // the left must stay below 0x30.
    const auto left = display.pixel(4, 300);
    ASSERT_TRUE(right && left);
    EXPECT_GT((*right >> 16) & 0xff, ((*left >> 16) & 0xff) + 40);
    EXPECT_LT((*left >> 16) & 0xff, 0x30);
    screenshot("welcome");

    // Closing hides the window rather than destroying it, which is why presenting again shows the
    // same object.
    gtk_window_close(gtk_window);
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(gtk_window)));
    present_onboarding_window(*window);
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(gtk_window))) << "the same window comes back";
}

// Walks the pages by the buttons and checks the pill, buttons, dot and stored step on each one.
TEST_F(OnboardingWindowTest, EveryStateShowsItsPillButtonsAndDot) {
    auto window = build();
    show(*window);
    struct Expect {
        std::string page, pill;
        bool back, secondary;
        std::string secondary_text, primary_text;
        bool primary_sensitive;
        int dot;
    };
    auto check = [&](const Expect& e) {
        SCOPED_TRACE(e.page);
        EXPECT_EQ(page(*window), e.page);
        EXPECT_EQ(label_text(window->step_pill_label), e.pill);
        EXPECT_EQ(gtk_widget_get_visible(window->back), e.back);
        EXPECT_EQ(gtk_widget_get_visible(window->secondary), e.secondary);
        if (e.secondary) {
            EXPECT_EQ(button_text(window->secondary), e.secondary_text);
        }
        EXPECT_EQ(button_text(window->primary), e.primary_text);
        EXPECT_EQ(gtk_widget_get_sensitive(window->primary), e.primary_sensitive);
        EXPECT_EQ(active_dot(*window), e.dot);
    };
    check({"welcome", "Step 1 of 3", false, true, "Skip", "Get Started", true, 0});
    click(window->primary);
    // The probe is not ready, so the primary button is insensitive and the page can only be left
    // through "Continue anyway".
    check({"permission", "Step 2 of 3", true, true, "Continue anyway", "Continue", false, 1});
    EXPECT_TRUE(gtk_widget_get_visible(window->open_settings));
    EXPECT_EQ(gtk_window_get_focus(window->window.get()), window->secondary)
        << "the primary button cannot be pressed, so the focus goes to the link";
    click(window->open_settings);
    EXPECT_EQ(probe->settings_opened, 1);
    screenshot("permission-pending");
    // Leaving the permission page through the link stores step "2"; each Back below stores the
    // step it lands on.
    click(window->secondary);
    check({"shortcut", "Step 3 of 3", true, true, "Continue anyway", "Finish", false, 2});
    EXPECT_EQ(settings_get_string(settings, "onboarding.step"), "2");
    screenshot("shortcut");
    click(window->back);
    check({"permission", "Step 2 of 3", true, true, "Continue anyway", "Continue", false, 1});
    EXPECT_EQ(settings_get_string(settings, "onboarding.step"), "1");
    click(window->back);
    check({"welcome", "Step 1 of 3", false, true, "Skip", "Get Started", true, 0});
    EXPECT_EQ(settings_get_string(settings, "onboarding.step"), "0");

    // The success page, as after the shortcut test.
    window->state->step = OnboardingStep::Shortcut;
    window->state->hidden_for_test = true;
    resume_onboarding_after_test(*window);
    check({"success", "Step 3 of 3", false, false, "", "Finish", true, 2});
    // The success text names the stored shortcut 57 with modifiers 5 as Ctrl+Shift+9.
    const auto body = texts_in(window->stack);
    EXPECT_NE(std::find(body.begin(), body.end(),
                        "Press Ctrl+Shift+9 at any time to capture your screen, then annotate and "
                        "share it."),
              body.end());
    screenshot("success");
    // Finish marks the onboarding completed, removes the stored step and hides the window.
    click(window->primary);
    EXPECT_EQ(settings_get_string(settings, "onboarding.completed"), "true");
    EXPECT_EQ(settings_get_string(settings, "onboarding.step"), std::nullopt);
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window->window.get())));
}

TEST_F(OnboardingWindowTest, PermissionPageFollowsTheProbeAtTheNextTick) {
    auto window = build("1");
    show(*window);
    EXPECT_EQ(page(*window), "permission");
    EXPECT_EQ(label_text(window->status_label), tr("onboarding.permission.status.pending"));
    EXPECT_TRUE(gtk_widget_has_css_class(window->status_label, "pending"));
    EXPECT_TRUE(gtk_widget_has_css_class(window->status_icon, "pending"));
    EXPECT_STREQ(gtk_image_get_icon_name(GTK_IMAGE(window->status_icon)),
                 "dialog-warning-symbolic");

    // Nothing but the window's own tick may notice.
    const int asked = probe->questions.load();
    probe->ready = true;
    ASSERT_TRUE(wait_for([&] {
        return label_text(window->status_label) == tr("onboarding.permission.status.granted");
    }));
    EXPECT_GT(probe->questions.load(), asked);
    EXPECT_TRUE(gtk_widget_has_css_class(window->status_label, "granted"));
    EXPECT_FALSE(gtk_widget_has_css_class(window->status_label, "pending"));
    EXPECT_TRUE(gtk_widget_has_css_class(window->status_icon, "granted"));
    EXPECT_STREQ(gtk_image_get_icon_name(GTK_IMAGE(window->status_icon)), "object-select-symbolic");
    EXPECT_FALSE(gtk_widget_get_visible(window->open_settings));
    EXPECT_FALSE(gtk_widget_get_visible(window->secondary));
    EXPECT_TRUE(gtk_widget_get_sensitive(window->primary));
    screenshot("permission-granted");

    // Hidden by hand, the window stops asking; shown again, it follows again.
    gtk_window_close(window->window.get());
    ASSERT_TRUE(wait_for([&] { return !window->status_tick.active(); }));
    probe->ready = false;
    present_onboarding_window(*window);
    ASSERT_TRUE(wait_for([&] { return gtk_widget_get_visible(window->open_settings); }));
}

// Each keycap gives three labels, the name above, the glyph, the name below, with a "+" label
// between caps.
TEST_F(OnboardingWindowTest, KeycapRowIsRebuiltOnlyWhenTheShortcutChanges) {
    auto window = build("2");
    show(*window);
    GtkWidget* row = window->keycaps.row;
    const std::vector<std::string> caps = texts_in(row);
    EXPECT_EQ(caps, (std::vector<std::string>{"SHIFT", "\u21e7", "SHIFT", "+", "CTRL", "\u2303",
                                              "CONTROL", "+", "KEY", "9", "NINE"}));
    EXPECT_EQ(label_text(window->keycaps.pill_label), "Press \u21e7\u23039 to try it");
    EXPECT_TRUE(gtk_widget_has_css_class(window->keycaps.pill_dot, "idle"));
    GtkWidget* first_cap = gtk_widget_get_first_child(row);
    // Refreshing with an unchanged shortcut must keep the same first child, proving the row was
    // not rebuilt.
    update_onboarding_window(*window);
    EXPECT_EQ(gtk_widget_get_first_child(row), first_cap) << "same shortcut, same widgets";

    // F5 with Control, Alt, Shift and Super: the last two modifiers, small glyph.
    settings_put_string(settings, "captureKeyCode", std::to_string(0xffc2));
    // With four modifiers only the last two, ALT and SUPER, get caps; the text glyph "Super" is
    // marked small.
    settings_put_string(settings, "captureModifiers", std::to_string(0x400000d));
    update_onboarding_window(*window);
    EXPECT_NE(gtk_widget_get_first_child(row), first_cap);
    EXPECT_EQ(texts_in(row), (std::vector<std::string>{"ALT", "\u2325", "ALT", "+", "SUPER",
                                                       "Super", "SUPER", "+", "KEY", "F5", "F5"}));
    GtkWidget* key_cap = gtk_widget_get_last_child(row);
    // The glyph is the second child of the last cap, the one for the key itself.
    GtkWidget* glyph = gtk_widget_get_next_sibling(gtk_widget_get_first_child(key_cap));
    EXPECT_TRUE(gtk_widget_has_css_class(glyph, "small"));
    EXPECT_TRUE(gtk_widget_has_css_class(glyph, "accent"));
    screenshot("shortcut-four-modifiers");
}

// Recording takes the next combination only if it has Control, Alt or Super; a plain key ends
// recording unchanged.
TEST_F(OnboardingWindowTest, RecordingTakesTheNextCombinationWithACommandModifier) {
    auto window = build("2");
    show(*window);
    // Set by hand so the pill shows the verified text before recording replaces it.
    window->state->verified = true;
    update_onboarding_window(*window);
    EXPECT_EQ(label_text(window->keycaps.pill_label), "It works!");

    click(window->keycaps.keycaps_button);
    EXPECT_TRUE(window->recording);
    EXPECT_EQ(label_text(window->keycaps.pill_label), "Press the new shortcut…");
    EXPECT_TRUE(gtk_widget_has_css_class(window->keycaps.pill_dot, "recording"));
    screenshot("shortcut-recording");
    // A key without Control, Alt or Super ends recording and changes nothing.
    press_keys({XK_k});
    ASSERT_TRUE(wait_for([&] { return !window->recording; }));
    EXPECT_EQ(settings_get_string(settings, "captureKeyCode"), "57");

    // Control+Shift+A: the unshifted key is stored with Shift and Control.
    click(window->keycaps.keycaps_button);
    press_keys({XK_Control_L, XK_Shift_L, XK_a});
    ASSERT_TRUE(wait_for([&] { return !window->recording; }));
    // The key is stored unshifted as 97 with modifiers 5, and the earlier verification is cleared.
    EXPECT_EQ(settings_get_string(settings, "captureKeyCode"), "97");
    EXPECT_EQ(settings_get_string(settings, "captureModifiers"), "5");
    EXPECT_FALSE(window->state->verified) << "a new shortcut must be tried again";
    EXPECT_EQ(label_text(window->keycaps.pill_label), "Press \u21e7\u2303a to try it");

    // A combination the hotkey back-end grabbed never reaches the window; it
    // comes through the recorder slot, and no capture starts.
    click(window->keycaps.keycaps_button);
    // The window's own shortcut is consumed by the slot, yet recording goes on and nothing is
    // stored.
    EXPECT_TRUE(route_hotkey_to_recorder('w', 0x5)) << "the window shortcut is swallowed";
    EXPECT_TRUE(window->recording) << "but not taken: two slots on one combination";
    // A grabbed F5 with modifiers 0xc is taken: the key is stored as 0xffc2 and the modifiers as
    // "12", the decimal of 0xc.
    EXPECT_TRUE(route_hotkey_to_recorder(0xffc2, 0xc));
    EXPECT_FALSE(window->recording);
    EXPECT_EQ(settings_get_string(settings, "captureKeyCode"), std::to_string(0xffc2));
    EXPECT_EQ(settings_get_string(settings, "captureModifiers"), "12");
    EXPECT_FALSE(route_hotkey_to_recorder(0xffc2, 0xc)) << "the slot is free again";

    // A recorder of the settings window that starts ends this one.
    click(window->keycaps.keycaps_button);
    // Starting another recorder ends this window's recording and puts the pill dot back to idle.
    begin_recording({}, {});
    EXPECT_FALSE(window->recording);
    EXPECT_TRUE(gtk_widget_has_css_class(window->keycaps.pill_dot, "idle"));
    // The recorder started above holds a slot of its own, which is freed here before the next
    // step.
    clear_recorder_slots();

    // Escape while recording only ends recording.
    click(window->keycaps.keycaps_button);
    // Escape here only ends recording, unlike on the first and last pages, where it hides the
    // window.
    press_keys({XK_Escape});
    ASSERT_TRUE(wait_for([&] { return !window->recording; }));
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window->window.get())));
}

// Keycaps record only on the shortcut step and only when the desktop leaves the shortcut to the
// app.
TEST_F(OnboardingWindowTest, KeycapsDoNotRecordWhereTheyShouldNot) {
    auto window = build("1");
    show(*window);
    click(window->keycaps.keycaps_button);
    EXPECT_FALSE(window->recording) << "another step";
    // The insensitive primary button does nothing, so the page stays on the permission step until
    // the link is clicked.
    click(window->primary);  // not ready: insensitive, so through the link
    click(window->secondary);
    ASSERT_EQ(page(*window), "shortcut");
    desktop_manages_shortcut = true;
    click(window->keycaps.keycaps_button);
    // With the desktop managing the shortcut no slot is taken, so routing the stored combination
    // finds no recorder.
    EXPECT_FALSE(window->recording) << "the desktop manages the shortcut";
    EXPECT_FALSE(route_hotkey_to_recorder(57, 5));
}

// The real answer comes later, on the main loop: the keycaps record only
// once it says the desktop leaves the shortcut to us, and an answer for a
// window that is gone is dropped.
TEST_F(OnboardingWindowTest, KeycapsWaitForTheDesktopsAnswer) {
    // Each keycap click queues one answer; the size checks below prove one question per click.
    defer_desktop_answers = true;
    auto window = build("1");
    show(*window);
    click(window->primary);
    click(window->secondary);
    ASSERT_EQ(page(*window), "shortcut");

    click(window->keycaps.keycaps_button);
    EXPECT_FALSE(window->recording) << "not before the answer";
    ASSERT_EQ(desktop_answers.size(), 1u);
    // Only this "false" answer starts recording; the click itself did not.
    desktop_answers[0](false);
    EXPECT_TRUE(window->recording);
    begin_recording({}, {});  // another recorder ends this one
    ASSERT_FALSE(window->recording);
    clear_recorder_slots();

    click(window->keycaps.keycaps_button);
    ASSERT_EQ(desktop_answers.size(), 2u);
    desktop_answers[1](true);
    EXPECT_FALSE(window->recording) << "the desktop manages the shortcut";

    click(window->keycaps.keycaps_button);
    ASSERT_EQ(desktop_answers.size(), 3u);
    // The window is destroyed before its answer arrives, and the late answer must not take a
    // recorder slot.
    window.reset();
    desktop_answers[2](false);
    EXPECT_FALSE(route_hotkey_to_recorder(57, 5)) << "nothing records for a closed window";
    clear_recorder_slots();
}

// Escape finishes on the welcome and success pages; on the permission and shortcut pages it only
// hides the window.
TEST_F(OnboardingWindowTest, EscapeFinishesOnlyOnTheFirstAndLastPage) {
    struct Case {
        std::optional<std::string> step;
        bool success;
        bool finishes;
    };
    const Case cases[] = {
        {std::nullopt, false, true},
        {"1", false, false},
        {"2", false, false},
        {"2", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step.value_or("welcome") + (c.success ? " success" : ""));
        // Settings are shared across the loop, so each case first removes what the previous one
        // stored.
        settings_remove(settings, "onboarding.completed");
        settings_remove(settings, "onboarding.step");
        auto window = build(c.step);
        window->state->success = c.success;
        show(*window);
        press_keys({XK_Escape});
        ASSERT_TRUE(
            wait_for([&] { return !gtk_widget_get_visible(GTK_WIDGET(window->window.get())); }));
        EXPECT_EQ(settings_get_string(settings, "onboarding.completed") == "true", c.finishes);
        if (!c.finishes) {
            EXPECT_EQ(settings_get_string(settings, "onboarding.step"), c.step);
            // A hidden, unfinished window keeps its step, and a new state built from the settings
            // resumes on that same step.
            EXPECT_EQ(read_onboarding_step(settings), new_onboarding_state(settings, probe).step);
        }
    }
}

// Only the stored 57 with modifiers 5, on the shortcut step, with capture ready and the window
// visible, counts as a successful test.
TEST_F(OnboardingWindowTest, RegionShortcutVerifiesOnlyOnTheShortcutStepWhenCaptureIsReady) {
    struct Case {
        std::string name;
        std::string step;
        bool ready;
        bool visible;
        std::uint32_t key, modifiers;
        bool verifies;
    };
    const Case cases[] = {
        {"the stored shortcut", "2", true, true, 57, 5, true},
        {"another key", "2", true, true, 58, 5, false},
        {"other modifiers", "2", true, true, 57, 4, false},
        {"capture not ready", "2", false, true, 57, 5, false},
        {"welcome step", "0", true, true, 57, 5, false},
        {"permission step", "1", true, true, 57, 5, false},
        {"window hidden", "2", true, false, 57, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        probe->ready = c.ready;
        auto window = build(c.step);
        // The hidden case is built but never shown, so the shortcut must not verify.
        if (c.visible) show(*window);
        EXPECT_EQ(verify_onboarding_shortcut(*window, c.key, c.modifiers), c.verifies);
        EXPECT_EQ(window->state->verified, c.verifies);
        EXPECT_EQ(onboarding_waits_for_test(*window), c.verifies);
        if (!c.visible) continue;
        // A successful verification hides the window while the test capture runs.
        EXPECT_EQ(gtk_widget_get_visible(GTK_WIDGET(window->window.get())), !c.verifies);
        if (!c.verifies) continue;
        // While hidden for the test the tick keeps the window current.
        ASSERT_TRUE(window->status_tick.active());
        resume_onboarding_after_test(*window);
        EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window->window.get())));
        EXPECT_EQ(page(*window), "success");
        EXPECT_FALSE(onboarding_waits_for_test(*window));
        // Resuming is idempotent: a second call leaves the success page as it is.
        resume_onboarding_after_test(*window);  // a second end of the test changes nothing
        EXPECT_EQ(page(*window), "success");
    }
}

TEST_F(OnboardingWindowTest, LaunchAtLoginCheckAppliesAndComesBackOnFailure) {
    login.enabled = true;
    auto window = build("2");
    show(*window);
    GtkCheckButton* check = GTK_CHECK_BUTTON(window->login_check);
    EXPECT_TRUE(gtk_check_button_get_active(check));
    EXPECT_TRUE(gtk_widget_get_sensitive(window->login_check));

    // Each change of the check is applied through `set` at once.
    gtk_check_button_set_active(check, false);
    EXPECT_EQ(login.applied, std::vector<bool>{false});
    EXPECT_FALSE(login.enabled);

    login.fail = true;
    // The failed request is still recorded, and the check goes back to off without a second
    // request.
    gtk_check_button_set_active(check, true);
    EXPECT_EQ(login.applied, (std::vector<bool>{false, true})) << "set back without applying";
    EXPECT_FALSE(gtk_check_button_get_active(check));
    // The alert, over the onboarding window, with the translated text only.
    GtkWindow* alert = nullptr;
    ASSERT_TRUE(wait_for([&] {
        GListModel* toplevels = gtk_window_get_toplevels();
        for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
            // Adopted because g_list_model_get_item returns a new reference, which this releases
            // at the end of each iteration.
            auto candidate = GObjectPtr<GtkWindow>::adopt(
                static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i)));
            if (gtk_window_get_transient_for(candidate.get()) == window->window.get() &&
                gtk_widget_get_visible(GTK_WIDGET(candidate.get())))
                alert = candidate.get();
        }
        return alert != nullptr;
    }));
    const auto texts = texts_in(GTK_WIDGET(alert));
    EXPECT_NE(std::find(texts.begin(), texts.end(), tr("error.loginItem")), texts.end());
    // The raw error text from `set` must never reach the user; only the translated message is
    // shown.
    for (const std::string& text : texts) EXPECT_EQ(text.find("read-only"), std::string::npos);
    screenshot("login-failed");

    // A second window built while the controls cannot change shows the check insensitive.
    login.can_change = false;
    auto locked = build("2");
    EXPECT_FALSE(gtk_widget_get_sensitive(locked->login_check));
}

// With `services.login` left unset, the window's own controls write and remove a real autostart
// entry under the temporary config home.
TEST_F(OnboardingWindowTest, LaunchAtLoginCheckWritesTheAutostartEntry) {
    OnboardingServices services;
    services.permission_probe = probe;
    settings_put_string(settings, "onboarding.step", "2");
    auto window = build_onboarding_window(settings, std::move(services));
    GtkCheckButton* check = GTK_CHECK_BUTTON(window->login_check);
    ASSERT_TRUE(gtk_widget_get_sensitive(window->login_check));
    EXPECT_FALSE(gtk_check_button_get_active(check));
    const auto entry = home.config_home() / "autostart" / "dev.tormel.vindara.desktop";
    gtk_check_button_set_active(check, true);
    EXPECT_TRUE(std::filesystem::is_regular_file(entry));
    gtk_check_button_set_active(check, false);
    EXPECT_FALSE(std::filesystem::exists(entry));
}

}  // namespace
}  // namespace vindara
