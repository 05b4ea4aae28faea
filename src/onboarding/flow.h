#pragma once
// The onboarding's state and its rules: which step shows, what each button
// does to it and what is stored, what the keycaps and the pills say, and how
// a key pressed while recording becomes the new region shortcut. No widgets
// here; the window (window.h) shows this state and calls these rules.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "capture/capture_probe.h"
#include "settings/app_settings.h"
#include "settings/shortcut_settings.h"

namespace vindara {

enum class OnboardingStep : std::uint8_t { Welcome = 0, Permission = 1, Shortcut = 2 };

// The stack page of a step: "welcome", "permission", "shortcut".
std::string_view onboarding_page_name(OnboardingStep step);
inline constexpr std::string_view kOnboardingSuccessPage = "success";

struct OnboardingState {
    AppSettings settings;
    std::shared_ptr<CapturePermissionProbe> permission_probe;
    OnboardingStep step = OnboardingStep::Welcome;
    bool success = false;          // the success page shows (the step stays Shortcut)
    bool verified = false;         // the region shortcut came through on the Shortcut step
    bool hidden_for_test = false;  // hidden while the user tries the region shortcut
    bool finished = false;         // the onboarding ended for good
};

// "onboarding.step" as an unsigned byte in decimal with an optional leading
// "+"; absent, unreadable or above 2 is Welcome.
std::optional<std::uint8_t> parse_onboarding_step_value(std::string_view text);
OnboardingStep read_onboarding_step(const AppSettings& settings);

OnboardingState new_onboarding_state(AppSettings settings,
                                     std::shared_ptr<CapturePermissionProbe> probe);

// Stores completion, forgets the step and saves; the window then closes.
void finish_onboarding(OnboardingState& state);
// The primary button.
void advance_onboarding(OnboardingState& state);
// The secondary button (skip, continue anyway, keep the suggested shortcut).
void skip_onboarding_step(OnboardingState& state);
void accept_suggested_shortcut(OnboardingState& state);
// Back; nothing on Welcome and on the success page.
void go_back_onboarding(OnboardingState& state);

// "Step N of 3"; the success page reads as the third.
std::string onboarding_step_label(const OnboardingState& state);
// The secondary button's text, or none to hide it.
std::optional<std::string> onboarding_secondary_label(OnboardingState& state);

// What the footer and the pages show for a state, decided in one place.
struct OnboardingView {
    std::string page;  // the stack page
    std::string step_label;
    bool back_visible = false;
    std::string primary_label;
    bool primary_sensitive = false;
    std::optional<std::string> secondary_label;
    int active_dot = 0;  // 0..2
    bool permission_ready = false;
};
OnboardingView onboarding_view(OnboardingState& state);

// The region shortcut as stored, each value held to 0..4294967295.
struct RegionShortcut {
    std::uint32_t key = 0;
    std::uint32_t modifiers = 0;
    bool operator==(const RegionShortcut&) const = default;
};
RegionShortcut read_region_shortcut(const AppSettings& settings);

// ---- Keycaps -------------------------------------------------------------------

struct KeycapEntry {
    std::string glyph;
    std::string caption;
    std::string corner_label;
    bool accent = false;
    bool operator==(const KeycapEntry&) const = default;
};

// The caps shown for a shortcut: its modifiers in the order Shift, Control,
// Alt, Super, then the key; only the last three.
std::vector<KeycapEntry> keycap_entries(std::uint32_t key, std::uint32_t modifiers);
// The word under a key's glyph: "NINE", "SPACE", "LEFT BRACKET", else the
// glyph in capitals.
std::string keycap_caption(std::string_view glyph);
// The modifier glyphs without separators, then the key: "⇧⌃9".
std::string keycap_shortcut_text(std::uint32_t key, std::uint32_t modifiers);

enum class PillState { Idle, Recording, Verified };
PillState shortcut_pill_state(bool recording, bool verified);

// ---- Recording a new region shortcut from the window ----------------------------

// The unshifted key on a US keyboard of what a shifted key gives ("(" is "9",
// "A" is "a"); other keys stay as they are.
std::uint32_t fold_recorded_key(std::uint32_t keyval);

struct RecordingDecision {
    enum class Kind { KeepRecording, Cancel, Record } kind = Kind::KeepRecording;
    RegionShortcut shortcut{};  // for Record
};
// A key pressed while recording: a lone modifier waits for more, Escape or a
// key without Control, Alt or Super ends recording without a change, anything
// else is the new shortcut (folded key, modifiers kept to the four stored).
// A combination the window or screen shortcut already has ends recording
// without a change too: one of the two would never fire again.
RecordingDecision decide_recorded_key(std::uint32_t keyval, std::uint32_t modifiers,
                                      std::span<const ShortcutPair> other_slots);
// A combination the hotkey back-end reports while recording (it takes the
// grabbed keys before the window sees them), as the back-end stored it. One
// that cannot be the region shortcut is passed over and recording goes on.
RecordingDecision decide_recorded_hotkey(std::uint32_t keyval, std::uint32_t modifiers,
                                         std::span<const ShortcutPair> other_slots);
// The window and screen shortcuts as stored.
std::vector<ShortcutPair> other_capture_shortcuts(const AppSettings& settings);

// Stores a recorded shortcut as the region shortcut and asks for a new test.
void store_recorded_shortcut(OnboardingState& state, RegionShortcut shortcut);

}  // namespace vindara
