// The onboarding's rules without a display: the stored step, every
// transition and what it stores, the texts a state shows, the keycaps of a
// shortcut and how a key pressed while recording becomes the new shortcut.
#include "onboarding/flow.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "onboarding/test_probe.h"
#include "support/temp_home.h"

namespace vindara {
namespace {

// The settings suite is backed by onboarding.json in a temporary home. The probe starts not ready,
// and each case sets probe->ready as needed.
class OnboardingFlow : public ::testing::Test {
  protected:
    // The state is built from settings and the probe, and the step is then overwritten, so the
    // stored step does not decide where a case starts.
    OnboardingState state_at(OnboardingStep step) {
        OnboardingState state = new_onboarding_state(settings, probe);
        state.step = step;
        return state;
    }
    // Returns none when the key is absent, which the transition cases use to say nothing was
    // stored.
    std::optional<std::string> stored(std::string_view key) const {
        return settings_get_string(settings, key);
    }
    // What a restart would read: the file, not the table in memory.
    std::string file_text() const {
        std::ifstream in(home.config_home() / "onboarding.json");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    testing::TempHome home;
    AppSettings settings =
        open_settings_suite("onboarding", home.config_home() / "onboarding.json");
    std::shared_ptr<ScriptedProbe> probe = std::make_shared<ScriptedProbe>(false);
};

// Leading zeros are accepted ("002"), as is one plus sign. A space, a minus, a second plus, an
// empty string and non-digits are all rejected. "3" parses but is no step, and "256" exceeds the
// value range; every rejected value falls back to Welcome.
TEST_F(OnboardingFlow, StoredStepIsReadAsAnUnsignedDigitWithOptionalPlus) {
    struct Case {
        std::optional<std::string> stored;
        OnboardingStep expected;
    };
    const Case cases[] = {
        {"2", OnboardingStep::Shortcut},   {"+1", OnboardingStep::Permission},
        {"0", OnboardingStep::Welcome},    {"002", OnboardingStep::Shortcut},
        {"3", OnboardingStep::Welcome},    {"-1", OnboardingStep::Welcome},
        {"x", OnboardingStep::Welcome},    {"+", OnboardingStep::Welcome},
        {"", OnboardingStep::Welcome},     {" 1", OnboardingStep::Welcome},
        {"256", OnboardingStep::Welcome},  {"++1", OnboardingStep::Welcome},
        {std::nullopt, OnboardingStep::Welcome},
    };
    for (const Case& c : cases) {
        if (c.stored)
            settings_put_string(settings, "onboarding.step", *c.stored);
        else
            settings_remove(settings, "onboarding.step");
        // A missing value is labelled (absent) in the failure message.
        EXPECT_EQ(read_onboarding_step(settings), c.expected) << c.stored.value_or("(absent)");
        // new_onboarding_state reads the stored step the same way as read_onboarding_step.
        EXPECT_EQ(new_onboarding_state(settings, probe).step, c.expected);
    }
    // The value parser accepts up to 255 even though only 0 to 2 name steps; this is how "3" fails
    // in the step mapping while "256" fails in the parse.
    EXPECT_EQ(parse_onboarding_step_value("255"), 255);
    EXPECT_EQ(parse_onboarding_step_value("+7"), 7);
}

TEST_F(OnboardingFlow, TransitionsStoreTheStepReached) {
    enum class Button { Primary, Secondary, Back };
    struct Case {
        OnboardingStep from;
        bool ready;
        bool verified;
        Button button;
        OnboardingStep to;
        // Checked only for cases that do not finish. Finishing ones instead expect completed to be
        // true and the step to be removed.
        std::optional<std::string> stored_step;  // none: nothing stored
        bool finished;
    };
    const Case cases[] = {
        {OnboardingStep::Welcome, false, false, Button::Primary, OnboardingStep::Permission, "1",
         false},
        {OnboardingStep::Permission, true, false, Button::Primary, OnboardingStep::Shortcut, "2",
         false},
        {OnboardingStep::Permission, false, false, Button::Secondary, OnboardingStep::Shortcut, "2",
         false},
        // "Continue anyway" is not offered once capture is ready.
        {OnboardingStep::Permission, true, false, Button::Secondary, OnboardingStep::Permission,
         std::nullopt, false},
        {OnboardingStep::Permission, false, false, Button::Back, OnboardingStep::Welcome, "0",
         false},
        {OnboardingStep::Shortcut, false, false, Button::Back, OnboardingStep::Permission, "1",
         false},
        {OnboardingStep::Welcome, false, false, Button::Back, OnboardingStep::Welcome, std::nullopt,
         false},
        {OnboardingStep::Shortcut, true, true, Button::Primary, OnboardingStep::Shortcut,
         std::nullopt, true},
        {OnboardingStep::Shortcut, true, false, Button::Secondary, OnboardingStep::Shortcut,
         std::nullopt, true},
        {OnboardingStep::Welcome, false, false, Button::Secondary, OnboardingStep::Welcome,
         std::nullopt, true},
    };
    for (const Case& c : cases) {
        // Each failure is labelled with the index of its case in the table.
        SCOPED_TRACE(static_cast<int>(&c - cases));
        // Both keys are cleared so that every case starts from settings that hold neither.
        settings_remove(settings, "onboarding.step");
        settings_remove(settings, "onboarding.completed");
        probe->ready = c.ready;
        OnboardingState state = state_at(c.from);
        state.verified = c.verified;
        switch (c.button) {
            case Button::Primary:
                advance_onboarding(state);
                break;
            case Button::Secondary:
                // The secondary button finishes when it is pressed on Welcome or on Shortcut. On
                // Permission it moves on only while capture is not ready.
                skip_onboarding_step(state);
                break;
            case Button::Back:
                go_back_onboarding(state);
                break;
        }
        EXPECT_EQ(state.step, c.to);
        EXPECT_EQ(state.finished, c.finished);
        // No transition here sets success; only the finishing test sets it by hand.
        EXPECT_FALSE(state.success);
        if (c.finished) {
            EXPECT_EQ(stored("onboarding.completed"), "true");
            EXPECT_EQ(stored("onboarding.step"), std::nullopt);
        } else {
            EXPECT_EQ(stored("onboarding.step"), c.stored_step);
            EXPECT_EQ(stored("onboarding.completed"), std::nullopt);
        }
    }
}

TEST_F(OnboardingFlow, FinishingIsSavedSoARestartDoesNotShowTheWindowAgain) {
    OnboardingState state = state_at(OnboardingStep::Welcome);
    // The two advances reach Shortcut, writing step 1 and then step 2 to the file.
    advance_onboarding(state);
    advance_onboarding(state);
    EXPECT_NE(file_text().find(R"("onboarding.step")"), std::string::npos);
    state.success = true;
    state.hidden_for_test = true;
    // The third advance finishes onboarding, and it also clears hidden_for_test.
    advance_onboarding(state);
    EXPECT_TRUE(state.finished);
    EXPECT_FALSE(state.hidden_for_test);
    const std::string saved = file_text();
    EXPECT_NE(saved.find("onboarding.completed"), std::string::npos) << saved;
    // Once finishing has been saved, the file holds completed and no step at all.
    EXPECT_EQ(saved.find("onboarding.step"), std::string::npos) << saved;

    AppSettings restarted =
        open_settings_suite("onboarding", home.config_home() / "onboarding.json");
    EXPECT_EQ(settings_get_string(restarted, "onboarding.completed"), "true");
    // With the step removed, a restart reads Welcome, while the completed flag is what prevents
    // the window from showing again.
    EXPECT_EQ(read_onboarding_step(restarted), OnboardingStep::Welcome);
}

TEST_F(OnboardingFlow, WhatEachStateShows) {
    struct Case {
        OnboardingStep step;
        bool success;
        bool ready;
        bool verified;
        std::string page;
        std::string step_label;
        bool back;
        std::string primary;
        bool primary_sensitive;
        std::optional<std::string> secondary;
        int dot;
    };
    const Case cases[] = {
        {OnboardingStep::Welcome, false, false, false, "welcome", "Step 1 of 3", false,
         "Get Started", true, "Skip", 0},
        {OnboardingStep::Permission, false, false, false, "permission", "Step 2 of 3", true,
         "Continue", false, "Continue anyway", 1},
        {OnboardingStep::Permission, false, true, false, "permission", "Step 2 of 3", true,
         "Continue", true, std::nullopt, 1},
        {OnboardingStep::Shortcut, false, true, false, "shortcut", "Step 3 of 3", true, "Finish",
         false, "Continue anyway", 2},
        {OnboardingStep::Shortcut, false, false, true, "shortcut", "Step 3 of 3", true, "Finish",
         true, std::nullopt, 2},
        {OnboardingStep::Shortcut, true, true, true, "success", "Step 3 of 3", false, "Finish",
         true, std::nullopt, 2},
        {OnboardingStep::Shortcut, true, false, false, "success", "Step 3 of 3", false, "Finish",
         true, std::nullopt, 2},
    };
    for (const Case& c : cases) {
        // Each failure is labelled with the page name and whichever of the ready and verified
        // flags are set.
        SCOPED_TRACE(c.page + (c.ready ? " ready" : "") + (c.verified ? " verified" : ""));
        probe->ready = c.ready;
        OnboardingState state = state_at(c.step);
        state.success = c.success;
        state.verified = c.verified;
        const OnboardingView view = onboarding_view(state);
        EXPECT_EQ(view.page, c.page);
        EXPECT_EQ(view.step_label, c.step_label);
        EXPECT_EQ(onboarding_step_label(state), c.step_label);
        EXPECT_EQ(view.back_visible, c.back);
        EXPECT_EQ(view.primary_label, c.primary);
        EXPECT_EQ(view.primary_sensitive, c.primary_sensitive);
        EXPECT_EQ(view.secondary_label, c.secondary);
        EXPECT_EQ(onboarding_secondary_label(state), c.secondary);
        EXPECT_EQ(view.active_dot, c.dot);
        // permission_ready follows the probe, including on the welcome and success pages.
        EXPECT_EQ(view.permission_ready, c.ready);
    }
}

TEST_F(OnboardingFlow, RegionShortcutIsHeldToUnsignedThirtyTwoBits) {
    struct Case {
        std::optional<std::string> key;
        std::optional<std::string> modifiers;
        RegionShortcut expected;
    };
    // Both values are read as unsigned 32-bit numbers. A negative or non-numeric value gives 0,
    // and an over-large value is clamped to 4294967295. Each key is read on its own, so a bad key
    // code still leaves modifiers at 12.
    const Case cases[] = {
        {"57", "5", {57, 5}},
        {std::nullopt, std::nullopt, {0, 0}},
        {"-3", "0", {0, 0}},
        {"4294967296", "99999999999", {4294967295U, 4294967295U}},
        {"abc", "12", {0, 12}},
    };
    for (const Case& c : cases) {
        // Each case either writes or removes both keys, so no value is carried over from the
        // previous case.
        for (auto [key, value] : {std::pair{"captureKeyCode", c.key},
                                  std::pair{"captureModifiers", c.modifiers}}) {
            if (value)
                settings_put_string(settings, key, *value);
            else
                settings_remove(settings, key);
        }
        EXPECT_EQ(read_region_shortcut(settings), c.expected) << c.key.value_or("(absent)");
    }
}

TEST(OnboardingKeycaps, EntriesForAShortcut) {
    using Entries = std::vector<KeycapEntry>;
    struct Case {
        std::uint32_t key;
        std::uint32_t modifiers;
        Entries expected;
        std::string text;
    };
    // The entries show at most two modifiers, those nearest the key, plus the key itself, while
    // the text joins every glyph. With 0x400000d, for instance, the text keeps all four modifier
    // glyphs but the entries keep only ALT and SUPER.
    const Case cases[] = {
        {'9',
         0x5,
         {{"\u21e7", "SHIFT", "SHIFT", false},
          {"\u2303", "CONTROL", "CTRL", false},
          {"9", "NINE", "KEY", true}},
         "\u21e7\u23039"},
        // Four modifiers: the two nearest the key stay.
        {'s',
         0x400000d,
         {{"\u2325", "ALT", "ALT", false},
          {"Super", "SUPER", "SUPER", false},
          {"s", "S", "KEY", true}},
         "\u21e7\u2303\u2325Supers"},
        {0xffc2, 0x8, {{"\u2325", "ALT", "ALT", false}, {"F5", "F5", "KEY", true}}, "\u2325F5"},
        {0x20, 0x4, {{"\u2303", "CONTROL", "CTRL", false}, {"Space", "SPACE", "KEY", true}},
         "\u2303Space"},
        {'[', 0x4, {{"\u2303", "CONTROL", "CTRL", false}, {"[", "LEFT BRACKET", "KEY", true}},
         "\u2303["},
        {0xff51, 0, {{"\u2190", "LEFT", "KEY", true}}, "\u2190"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keycap_entries(c.key, c.modifiers), c.expected) << c.text;
        EXPECT_EQ(keycap_shortcut_text(c.key, c.modifiers), c.text);
    }
    // The caption names a symbol or glyph, and a letter is simply upper-cased.
    EXPECT_EQ(keycap_caption("`"), "GRAVE");
    EXPECT_EQ(keycap_caption("\\"), "BACKSLASH");
    EXPECT_EQ(keycap_caption("\u2326"), "FORWARD DELETE");
    EXPECT_EQ(keycap_caption("x"), "X");
    // Recording takes precedence over verified; with neither set, the pill is Idle.
    EXPECT_EQ(shortcut_pill_state(true, true), PillState::Recording);
    EXPECT_EQ(shortcut_pill_state(false, true), PillState::Verified);
    EXPECT_EQ(shortcut_pill_state(false, false), PillState::Idle);
}

TEST(OnboardingRecording, KeysPressedWhileRecording) {
    using Kind = RecordingDecision::Kind;
    struct Case {
        std::uint32_t keyval;
        std::uint32_t modifiers;
        Kind kind;
        RegionShortcut shortcut;
    };
    // A recorded key is stored unshifted, so '(' becomes '9' and '|' becomes '\\'. At least one
    // command modifier is needed to record, and 'W' with 0x5 is cancelled because it lowers to 'w'
    // with 0x5, one of the others. 's' with 0x4 records, because only the modifiers differ from
    // the screen shortcut.
    const Case cases[] = {
        // Shift+A with Control: the unshifted key, Shift and Control kept.
        {'A', 0x5, Kind::Record, {'a', 0x5}},
        {'(', 0x5, Kind::Record, {'9', 0x5}},
        {'"', 0xc, Kind::Record, {'\'', 0xc}},
        {'|', 0x4000001, Kind::Record, {'\\', 0x4000001}},
        {'~', 0x8, Kind::Record, {'`', 0x8}},
        {0xffc2, 0xc, Kind::Record, {0xffc2, 0xc}},
        // Bits beyond the four stored ones are dropped.
        {'k', 0xc | 0x10 | 0x2000, Kind::Record, {'k', 0xc}},
        // No Control, Alt or Super: recording ends, nothing changes.
        {'k', 0x0, Kind::Cancel, {}},
        {'K', 0x1, Kind::Cancel, {}},
        {0xff1b, 0x4, Kind::Cancel, {}},
        // A modifier on its own waits for the key.
        {0xffe3, 0x4, Kind::KeepRecording, {}},
        {0xffe1, 0x0, Kind::KeepRecording, {}},
        {0xfe03, 0x0, Kind::KeepRecording, {}},
        {0xff7f, 0x0, Kind::KeepRecording, {}},
        {0xffee, 0x0, Kind::KeepRecording, {}},
        // Another capture shortcut's combination: nothing changes.
        {'W', 0x5, Kind::Cancel, {}},
        {'s', 0x5, Kind::Cancel, {}},
        {'s', 0x4, Kind::Record, {'s', 0x4}},
    };
    // The window and screen shortcuts as the defaults have them.
    const std::vector<ShortcutPair> others{{'w', 0x5}, {'s', 0x5}};
    for (const Case& c : cases) {
        const RecordingDecision decision = decide_recorded_key(c.keyval, c.modifiers, others);
        EXPECT_EQ(decision.kind, c.kind) << std::hex << c.keyval << " " << c.modifiers;
        if (c.kind == Kind::Record) {
            EXPECT_EQ(decision.shortcut, c.shortcut) << std::hex << c.keyval;
        }
    }
    // From the hotkey back-end: a combination with a command modifier that
    // no other capture shortcut has; others leave recording going.
    EXPECT_EQ(decide_recorded_hotkey('9', 0x5, others).kind, Kind::Record);
    EXPECT_EQ(decide_recorded_hotkey('9', 0x5, others).shortcut, (RegionShortcut{'9', 0x5}));
    // Where decide_recorded_key would cancel, the hotkey path keeps recording instead, both for a
    // missing command modifier and for a clash with another shortcut.
    EXPECT_EQ(decide_recorded_hotkey('9', 0x1, others).kind, Kind::KeepRecording);
    EXPECT_EQ(decide_recorded_hotkey('w', 0x5, others).kind, Kind::KeepRecording);
}

TEST_F(OnboardingFlow, RecordedShortcutIsStoredAndMustBeTestedAgain) {
    OnboardingState state = state_at(OnboardingStep::Shortcut);
    state.verified = true;
    // The revision is read before storing so that the save can be shown to have bumped it.
    const auto before = settings.current_revision();
    // Storing the shortcut writes both keys as decimal text, 'a' as "97", and it clears verified
    // so the new shortcut has to be tried again.
    store_recorded_shortcut(state, {'a', 0x5});
    EXPECT_FALSE(state.verified);
    EXPECT_EQ(stored("captureKeyCode"), "97");
    EXPECT_EQ(stored("captureModifiers"), "5");
    EXPECT_GT(settings.current_revision(), before) << "the hotkeys are rebuilt on a save";
}

}  // namespace
}  // namespace vindara
