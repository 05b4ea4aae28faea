#pragma once
// Shortcut recorders: what every recorder button shares (only one records at
// a time), the routing of global shortcut presses while one records, and the
// rules that turn one key press into a stored shortcut, a refusal or nothing.
// The rules are plain functions; the buttons that feed them are in
// recorder_buttons.h. Main thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "settings/shortcut_settings.h"

namespace vindara {

using RecorderClock = std::chrono::steady_clock;

// A combination recorded from the keyboard is swallowed once when its own
// global shortcut fires within this time, so recording it does not fire it.
inline constexpr std::chrono::milliseconds kRecordedRepeatWindow{1200};

// Shift, Control, Alt and Super: the only modifier bits a recorder keeps.
inline constexpr std::uint32_t kRecorderModifierMask = ShortcutModifiers::All;
// A capture or command shortcut needs one of these; Shift alone would fire
// while the user types.
inline constexpr std::uint32_t kCommandModifierMask =
    ShortcutModifiers::Control | ShortcutModifiers::Alt | ShortcutModifiers::Super;
inline constexpr std::uint32_t kEscapeKeyval = 0xff1b;

using HotkeySink = std::function<void(std::uint32_t keyval, std::uint32_t modifiers)>;

// The state all recorders of the main thread share.
struct RecorderSlots {
    bool recording = false;
    // Set while a capture recorder records: it takes global shortcut presses.
    HotkeySink hotkey_sink;
    // Stops the recorder now recording and shows its stored label again.
    std::function<void()> cancel;
    struct Recorded {
        ShortcutPair pair;
        RecorderClock::time_point at;
    };
    std::optional<Recorded> last_recorded;
};

// This thread's slots.
RecorderSlots& recorder_slots();

// Called for every global shortcut press before it is dispatched; true means
// swallowed: a recorder records (a capture recorder takes the keys), or the
// same combination was recorded from the keyboard moments ago.
bool route_hotkey_to_recorder(std::uint32_t keyval, std::uint32_t modifiers);
bool route_hotkey_to_recorder_at(std::uint32_t keyval, std::uint32_t modifiers,
                                 RecorderClock::time_point now);

// Starts a recording: the recorder that recorded before is cancelled first.
// `sink` is empty for recorders that do not take global shortcut presses.
void begin_recording(HotkeySink sink, std::function<void()> cancel);
// Ends the recording without running the cancel callback.
void clear_recorder_slots();
// Stops whatever recorder records, as if the user pressed Escape on it. The
// settings window calls it when it hides or is replaced, so no recorder is
// left armed to swallow every capture shortcut.
void cancel_active_recorder();
void remember_recorded_shortcut(ShortcutPair pair, RecorderClock::time_point now);

// ---- Key rules ----------------------------------------------------------------

// ISO_Level3_Shift, ISO_Level5_Shift, Mode_switch, Num_Lock, Shift_L..Hyper_R.
bool is_modifier_keyval(std::uint32_t keyval);
// "A".."Z" to "a".."z"; other keys as they are. Caps Lock gives the upper-case
// keyval, which no label names.
std::uint32_t fold_letter_keyval(std::uint32_t keyval);

// One key press as a recorder sees it.
struct RecorderKey {
    std::uint32_t keyval = 0;
    std::uint32_t state = 0;  // the event's GDK modifier state
    // The key of the same hardware key without Shift or another level.
    std::uint32_t base_keyval = 0;
    // The keyval's character; 0 when it has none.
    char32_t character = 0;
};

enum class RecorderVerdict : std::uint8_t {
    Ignore,  // recording goes on
    Cancel,  // Escape: back to the stored shortcut
    Refuse,  // the refusal hint, then the stored shortcut
    Accept,
};

struct RecorderDecision {
    RecorderVerdict verdict = RecorderVerdict::Ignore;
    ShortcutPair pair;          // Accept of a capture or editor recorder
    std::string tool_letter{};  // Accept of a tool recorder, lower case
};

// Capture shortcuts: a Control, Alt or Super combination that no other
// capture slot already uses (`others`: the other slots' pairs).
RecorderDecision decide_capture_key(const RecorderKey& key, std::span<const ShortcutPair> others);
// The same rule for a combination that arrives as a global shortcut press
// (already masked by the back-end): Accept or Refuse.
RecorderDecision decide_capture_combination(ShortcutPair pair,
                                            std::span<const ShortcutPair> others);
// Tool letters: one plain letter or digit.
RecorderDecision decide_tool_key(const RecorderKey& key);
// Editor commands: Control, Alt or Super for the five commands, a key whose
// label is a glyph or a name without letters or digits for delete and close.
// `key_label` gives the label a keycap shows for a keyval.
RecorderDecision decide_editor_key(const RecorderKey& key, EditorAction action,
                                   const std::function<std::string(std::uint32_t)>& key_label);

}  // namespace vindara
