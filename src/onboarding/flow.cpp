/*
 * Runs the onboarding wizard and formats the shortcut shown on its last page. OnboardingState
 * holds the current step, which is also written to settings as one character so a restart resumes
 * on the same page. The forward, skip and back actions move that step, and finishing marks
 * onboarding complete, drops the stored step and saves. onboarding_view turns the state into
 * button labels, sensitivity and the page name, asking the permission probe once per refresh. The
 * rest builds keycaps and shortcut text, and decides whether a recorded region shortcut is kept,
 * checked against the window and screen slots.
 */
#include "onboarding/flow.h"

#include <algorithm>
#include <array>
#include <utility>

#include "hotkey/key_labels.h"
#include "settings/recorders.h"
#include "settings/shortcut_settings.h"
#include "utilities/l10n.h"

namespace vindara {

namespace {

constexpr std::string_view kStepKey = "onboarding.step";
constexpr std::string_view kCompletedKey = "onboarding.completed";

// Any move to a step page clears success, so the success page never survives navigation. The step
// is written as one character that read_onboarding_step parses back, but it is only saved to disk
// when finish_onboarding calls settings_save.
void store_step(OnboardingState& state, OnboardingStep step) {
    state.step = step;
    state.success = false;
    const char digit[2] = {static_cast<char>('0' + static_cast<int>(step)), '\0'};
    settings_set_string(state.settings, kStepKey, digit);
}

// A missing, zero or negative value gives 0, and anything past the 32-bit range saturates: -5
// gives 0 and 5000000000 gives 4294967295.
std::uint32_t clamp_setting(const AppSettings& settings, std::string_view key) {
    const std::int64_t value = settings_get_int(settings, key, 0);
    if (value < 1) return 0;
    if (value > 4294967295LL) return 4294967295U;
    return static_cast<std::uint32_t>(value);
}

// With no probe attached, permission is never reported ready.
bool permission_ready(OnboardingState& state) {
    return state.permission_probe && state.permission_probe->permission_is_ready();
}

// The secondary button hides exactly where skip_onboarding_step would do nothing: on the success
// page, on Permission once it is ready, and on Shortcut once it is verified. Welcome always offers
// skip.
std::optional<std::string> secondary_label_for(const OnboardingState& state, bool ready) {
    if (state.success) return std::nullopt;
    switch (state.step) {
        case OnboardingStep::Welcome:
            return tr("onboarding.skip");
        case OnboardingStep::Permission:
            if (ready) return std::nullopt;
            return tr("onboarding.continueAnyway");
        case OnboardingStep::Shortcut:
            if (state.verified) return std::nullopt;
            return tr("onboarding.continueAnyway");
    }
    // Reached only for a step value outside the three enumerators.
    return std::nullopt;
}

}  // namespace

// Any other value, including out-of-range ones, names the welcome page.
std::string_view onboarding_page_name(OnboardingStep step) {
    switch (step) {
        case OnboardingStep::Permission:
            return "permission";
        case OnboardingStep::Shortcut:
            return "shortcut";
        case OnboardingStep::Welcome:
            break;
    }
    return "welcome";
}

// Takes an optional leading '+' followed by digits only, and rejects the text as soon as the
// running value passes 255, so it cannot overflow. "+007" gives 7, "256" fails on its third digit,
// and "", "+" and "-1" all give nullopt.
std::optional<std::uint8_t> parse_onboarding_step_value(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 255) return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

// A missing, unparsable or too-large stored value falls back to Welcome, so a corrupt setting
// restarts the wizard instead of failing.
OnboardingStep read_onboarding_step(const AppSettings& settings) {
    const auto stored = settings_get_string(settings, kStepKey);
    if (!stored) return OnboardingStep::Welcome;
    const auto value = parse_onboarding_step_value(*stored);
    if (!value || *value > 2) return OnboardingStep::Welcome;
    return static_cast<OnboardingStep>(*value);
}

// Only the step is restored from settings; success and verified start at their defaults.
OnboardingState new_onboarding_state(AppSettings settings,
                                     std::shared_ptr<CapturePermissionProbe> probe) {
    OnboardingState state{.settings = std::move(settings), .permission_probe = std::move(probe)};
    state.step = read_onboarding_step(state.settings);
    return state;
}

// Sets the completed flag and removes the step in one batch before a single save, so both changes
// reach disk together.
void finish_onboarding(OnboardingState& state) {
    settings_set_string(state.settings, kCompletedKey, "true");
    settings_remove(state.settings, kStepKey);
    settings_save(state.settings);
    state.hidden_for_test = false;
    state.finished = true;
}

// On the success page the primary button finishes. Otherwise it moves one step forward, and the
// last step finishes directly.
void advance_onboarding(OnboardingState& state) {
    if (state.success) {
        finish_onboarding(state);
        return;
    }
    switch (state.step) {
        case OnboardingStep::Welcome:
            store_step(state, OnboardingStep::Permission);
            return;
        case OnboardingStep::Permission:
            store_step(state, OnboardingStep::Shortcut);
            return;
        case OnboardingStep::Shortcut:
            finish_onboarding(state);
            return;
    }
}

void accept_suggested_shortcut(OnboardingState& state) { finish_onboarding(state); }

void skip_onboarding_step(OnboardingState& state) {
    // The button is hidden where it has nothing to do; a stray click is ignored.
    if (state.success) return;
    switch (state.step) {
        case OnboardingStep::Welcome:
            finish_onboarding(state);
            return;
        case OnboardingStep::Permission:
            // Once permission is ready this click is ignored; the primary button moves on instead.
            if (!permission_ready(state)) store_step(state, OnboardingStep::Shortcut);
            return;
        case OnboardingStep::Shortcut:
            if (!state.verified) accept_suggested_shortcut(state);
            return;
    }
}

// Back does nothing on Welcome or on the success page, matching back_visible in onboarding_view.
void go_back_onboarding(OnboardingState& state) {
    if (state.success) return;
    switch (state.step) {
        case OnboardingStep::Welcome:
            return;
        case OnboardingStep::Permission:
            store_step(state, OnboardingStep::Welcome);
            return;
        case OnboardingStep::Shortcut:
            store_step(state, OnboardingStep::Permission);
            return;
    }
}

// The step value plus one gives the one-based position shown against the fixed total of three.
std::string onboarding_step_label(const OnboardingState& state) {
    return tr_with_args("onboarding.step.of",
                        {std::to_string(static_cast<int>(state.step) + 1), "3"});
}

// Because of the short-circuit, the probe is queried only on the Permission page outside success.
std::optional<std::string> onboarding_secondary_label(OnboardingState& state) {
    return secondary_label_for(state, state.step == OnboardingStep::Permission && !state.success &&
                                          permission_ready(state));
}

// The probe's answer is read once into view.permission_ready and reused for the secondary label
// and the primary sensitivity.
OnboardingView onboarding_view(OnboardingState& state) {
    OnboardingView view;
    // One probe answer per refresh, so every widget tells the same story.
    view.permission_ready = permission_ready(state);
    view.page = state.success ? std::string(kOnboardingSuccessPage)
                              : std::string(onboarding_page_name(state.step));
    view.step_label = onboarding_step_label(state);
    view.back_visible = state.step != OnboardingStep::Welcome && !state.success;
    view.active_dot = static_cast<int>(state.step);
    view.secondary_label = secondary_label_for(state, view.permission_ready);
    if (state.success) {
        view.primary_label = tr("onboarding.finish");
        view.primary_sensitive = true;
        return view;
    }
    switch (state.step) {
        case OnboardingStep::Welcome:
            view.primary_label = tr("onboarding.next.permissions");
            view.primary_sensitive = true;
            break;
        case OnboardingStep::Permission:
            view.primary_label = tr("onboarding.next.shortcut");
            // Next stays disabled until the probe reports permission ready; "continue anyway" is
            // the only way forward until then.
            view.primary_sensitive = view.permission_ready;
            break;
        case OnboardingStep::Shortcut:
            view.primary_label = tr("onboarding.finish");
            // Finish needs a verified shortcut, and store_recorded_shortcut clears verified
            // whenever a new one is written.
            view.primary_sensitive = state.verified;
            break;
    }
    return view;
}

// Reads the region slot's key code and modifiers from settings, each clamped to the uint32 range.
RegionShortcut read_region_shortcut(const AppSettings& settings) {
    const CaptureShortcutKeys keys = capture_shortcut_keys(ShortcutSlot::Region);
    return {clamp_setting(settings, keys.key_code), clamp_setting(settings, keys.modifiers)};
}

// ---- Keycaps -------------------------------------------------------------------

namespace {

struct ModifierCap {
    std::uint32_t bit;
    const char* glyph;
    const char* caption;
    const char* corner;
};
// The order of this table fixes the order modifiers appear in both keycap_entries and
// keycap_shortcut_text.
constexpr std::array<ModifierCap, 4> kModifierCaps{{
    {ShortcutModifiers::Shift, "\u21e7", "SHIFT", "SHIFT"},
    {ShortcutModifiers::Control, "\u2303", "CONTROL", "CTRL"},
    {ShortcutModifiers::Alt, "\u2325", "ALT", "ALT"},
    {ShortcutModifiers::Super, "Super", "SUPER", "SUPER"},
}};

// Spoken captions for glyphs whose look does not name the key; any glyph not listed is uppercased
// instead.
constexpr std::array<std::pair<std::string_view, std::string_view>, 31> kCaptions{{
    {"Space", "SPACE"},
    {"\u21a9", "RETURN"},
    {"\u21e5", "TAB"},
    {"\u232b", "DELETE"},
    {"\u2326", "FORWARD DELETE"},
    {"Esc", "ESCAPE"},
    {"\u2190", "LEFT"},
    {"\u2192", "RIGHT"},
    {"\u2191", "UP"},
    {"\u2193", "DOWN"},
    {"'", "QUOTE"},
    {",", "COMMA"},
    {"-", "MINUS"},
    {".", "PERIOD"},
    {"/", "SLASH"},
    {";", "SEMICOLON"},
    {"=", "EQUAL"},
    {"[", "LEFT BRACKET"},
    {"\\", "BACKSLASH"},
    {"]", "RIGHT BRACKET"},
    {"`", "GRAVE"},
    {"0", "ZERO"},
    {"1", "ONE"},
    {"2", "TWO"},
    {"3", "THREE"},
    {"4", "FOUR"},
    {"5", "FIVE"},
    {"6", "SIX"},
    {"7", "SEVEN"},
    {"8", "EIGHT"},
    {"9", "NINE"},
}};

// Only ASCII a–z change; the bytes of multibyte UTF-8 glyphs are all at or above 0x80 and pass
// through untouched.
std::string ascii_upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

}  // namespace

std::string keycap_caption(std::string_view glyph) {
    for (const auto& [shown, caption] : kCaptions)
        if (shown == glyph) return std::string(caption);
    return ascii_upper(glyph);
}

// Modifier caps come first in table order, and the key is always last and the only entry flagged
// true. With Shift+Control+Alt+K there are four entries, so Shift is dropped and Control, Alt and
// K remain.
std::vector<KeycapEntry> keycap_entries(std::uint32_t key, std::uint32_t modifiers) {
    std::vector<KeycapEntry> entries;
    for (const ModifierCap& cap : kModifierCaps)
        if (modifiers & cap.bit) entries.push_back({cap.glyph, cap.caption, cap.corner, false});
    const std::string glyph = format_key_label(key);
    entries.push_back({glyph, keycap_caption(glyph), "KEY", true});
    // Three caps fill the panel; the key and the modifiers nearest it stay.
    if (entries.size() > 3) entries.erase(entries.begin(), entries.end() - 3);
    return entries;
}

// Unlike keycap_entries, this text keeps every modifier.
std::string keycap_shortcut_text(std::uint32_t key, std::uint32_t modifiers) {
    std::string text;
    for (const ModifierCap& cap : kModifierCaps)
        if (modifiers & cap.bit) text += cap.glyph;
    return text + format_key_label(key);
}

// Recording takes precedence over verified.
PillState shortcut_pill_state(bool recording, bool verified) {
    if (recording) return PillState::Recording;
    if (verified) return PillState::Verified;
    return PillState::Idle;
}

// ---- Recording ---------------------------------------------------------------------

std::uint32_t fold_recorded_key(std::uint32_t keyval) {
    // Maps a shifted punctuation character to the plain character this table pairs with it, so '!'
    // records as '1'. Anything else goes through letter folding.
    static constexpr std::array<std::pair<char, char>, 21> kShifted{{
        {'!', '1'}, {'"', '\''}, {'#', '3'}, {'$', '4'}, {'%', '5'}, {'&', '7'}, {'(', '9'},
        {')', '0'}, {'*', '8'}, {'+', '='}, {':', ';'}, {'<', ','}, {'>', '.'}, {'?', '/'},
        {'@', '2'}, {'^', '6'}, {'_', '-'}, {'{', '['}, {'|', '\\'}, {'}', ']'}, {'~', '`'},
    }};
    for (const auto& [shifted, plain] : kShifted)
        if (keyval == static_cast<std::uint32_t>(shifted)) return static_cast<std::uint32_t>(plain);
    return fold_letter_keyval(keyval);
}

RecordingDecision decide_recorded_key(std::uint32_t keyval, std::uint32_t modifiers,
                                      std::span<const ShortcutPair> other_slots) {
    // A lone modifier press yields the default decision rather than Record or Cancel.
    if (is_modifier_keyval(keyval)) return {};
    if (keyval == kEscapeKeyval) return {RecordingDecision::Kind::Cancel, {}};
    // Modifiers are masked to the recorder's set before the combination is checked against the
    // other slots.
    const ShortcutPair pair{fold_recorded_key(keyval), modifiers & kRecorderModifierMask};
    // A rejected combination ends recording with Cancel, the same result as Escape.
    if (decide_capture_combination(pair, other_slots).verdict != RecorderVerdict::Accept)
        return {RecordingDecision::Kind::Cancel, {}};
    return {RecordingDecision::Kind::Record, {pair.keyval, pair.modifiers}};
}

// Unlike decide_recorded_key, this does not fold the key or treat Escape specially, and a
// rejection yields the default decision instead of Cancel.
RecordingDecision decide_recorded_hotkey(std::uint32_t keyval, std::uint32_t modifiers,
                                         std::span<const ShortcutPair> other_slots) {
    const ShortcutPair pair{keyval, modifiers & kRecorderModifierMask};
    if (decide_capture_combination(pair, other_slots).verdict != RecorderVerdict::Accept) return {};
    return {RecordingDecision::Kind::Record, {pair.keyval, pair.modifiers}};
}

// The region shortcut is checked for clashes with the window and screen slots.
std::vector<ShortcutPair> other_capture_shortcuts(const AppSettings& settings) {
    return {capture_shortcut_pair(settings, ShortcutSlot::Window),
            capture_shortcut_pair(settings, ShortcutSlot::Screen)};
}

void store_recorded_shortcut(OnboardingState& state, RegionShortcut shortcut) {
    const CaptureShortcutKeys keys = capture_shortcut_keys(ShortcutSlot::Region);
    set_capture_shortcut(state.settings, shortcut.key, shortcut.modifiers, keys.key_code,
                         keys.modifiers);
    // A newly stored shortcut must be verified again before Finish becomes sensitive.
    state.verified = false;
}

}  // namespace vindara
