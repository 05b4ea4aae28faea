/*
 * Holds the recorder state shared on the main thread and the pure rules that turn one key press
 * into an ignore, cancel, refuse or accept verdict. Buttons call begin_recording, then
 * clear_recorder_slots or cancel_active_recorder when done; the global shortcut path asks
 * route_hotkey_to_recorder before dispatching each press. The slots are thread_local, so each
 * thread sees its own. last_recorded lets one keyboard-recorded combination be swallowed once when
 * its own global shortcut fires right after.
 */
#include "settings/recorders.h"

#include <glib.h>

#include <algorithm>
#include <utility>

#include "utilities/text_checks.h"

namespace vindara {
namespace {

RecorderDecision refuse() {
    return {RecorderVerdict::Refuse, {}, {}};
}

RecorderDecision ignore() {
    return {RecorderVerdict::Ignore, {}, {}};
}

RecorderDecision accept(ShortcutPair pair) {
    return {RecorderVerdict::Accept, pair, {}};
}

bool holds_command_modifier(std::uint32_t modifiers) {
    return (modifiers & kCommandModifierMask) != 0;
}

// Invalid UTF-8 counts as holding one, so such a label is refused; otherwise each character is
// decoded in turn.
bool holds_letter_or_digit(const std::string& label) {
    if (!is_valid_utf8(label)) return true;
    for (const char* p = label.c_str(); *p; p = g_utf8_next_char(p))
        if (g_unichar_isalnum(g_utf8_get_char(p))) return true;
    return false;
}

// Shift picks the key's base symbol ("(" becomes "9"), and a letter is kept
// in lower case whatever Shift or Caps Lock made of it.
std::uint32_t recorded_keyval(const RecorderKey& key) {
    std::uint32_t keyval = key.keyval;
    if (key.state & ShortcutModifiers::Shift) keyval = key.base_keyval;
    return fold_letter_keyval(keyval);
}

}  // namespace

RecorderSlots& recorder_slots() {
    // Function-local so the slots are built on first use on each thread.
    thread_local RecorderSlots slots;
    return slots;
}

bool route_hotkey_to_recorder(std::uint32_t keyval, std::uint32_t modifiers) {
    return route_hotkey_to_recorder_at(keyval, modifiers, RecorderClock::now());
}

bool route_hotkey_to_recorder_at(std::uint32_t keyval, std::uint32_t modifiers,
                                 RecorderClock::time_point now) {
    RecorderSlots& slots = recorder_slots();
    // Example: a pair recorded at t and fired at t+500 ms is swallowed and forgotten, so a second
    // press at t+600 ms is not swallowed unless a recording is on. A different pair within the
    // window leaves the record in place; any press after the window drops it.
    if (slots.last_recorded) {
        bool recent = now - slots.last_recorded->at < kRecordedRepeatWindow;
        if (recent && slots.last_recorded->pair == ShortcutPair{keyval, modifiers}) {
            slots.last_recorded.reset();
            return true;
        }
        if (!recent) slots.last_recorded.reset();
    }
    if (!slots.recording) return false;
    // A copy: the sink may end the recording and drop itself.
    if (HotkeySink sink = slots.hotkey_sink) sink(keyval, modifiers);
    // Swallowed even with no sink, so a global shortcut never fires while a tool or editor
    // recorder records.
    return true;
}

void begin_recording(HotkeySink sink, std::function<void()> cancel) {
    RecorderSlots& slots = recorder_slots();
    // Taken out before it runs, so the slot is already empty while the previous cancel runs and it
    // cannot run twice.
    if (auto previous = std::exchange(slots.cancel, nullptr)) previous();
    slots.recording = true;
    slots.hotkey_sink = std::move(sink);
    slots.cancel = std::move(cancel);
}

void clear_recorder_slots() {
    RecorderSlots& slots = recorder_slots();
    slots.recording = false;
    slots.hotkey_sink = nullptr;
    slots.cancel = nullptr;
}

void cancel_active_recorder() {
    RecorderSlots& slots = recorder_slots();
    // Taken out before the slots are cleared, and run last, so the cancel callback sees no
    // recording.
    auto cancel = std::exchange(slots.cancel, nullptr);
    clear_recorder_slots();
    if (cancel) cancel();
}

void remember_recorded_shortcut(ShortcutPair pair, RecorderClock::time_point now) {
    recorder_slots().last_recorded = RecorderSlots::Recorded{pair, now};
}

bool is_modifier_keyval(std::uint32_t keyval) {
    return keyval == 0xfe03 || keyval == 0xfe11 || keyval == 0xff7e || keyval == 0xff7f ||
           (keyval >= 0xffe1 && keyval <= 0xffee);
}

std::uint32_t fold_letter_keyval(std::uint32_t keyval) {
    if (keyval >= 'A' && keyval <= 'Z') return keyval - 'A' + 'a';
    return keyval;
}

RecorderDecision decide_capture_key(const RecorderKey& key, std::span<const ShortcutPair> others) {
    // A lone modifier press keeps recording, waiting for the key it modifies.
    if (is_modifier_keyval(key.keyval)) return ignore();
    if (key.keyval == kEscapeKeyval) return {RecorderVerdict::Cancel, {}, {}};
    return decide_capture_combination({recorded_keyval(key), key.state & kRecorderModifierMask},
                                      others);
}

RecorderDecision decide_capture_combination(ShortcutPair pair,
                                            std::span<const ShortcutPair> others) {
    // A combination without Control, Alt or Super, for example Shift+A, is refused.
    if (!holds_command_modifier(pair.modifiers)) return refuse();
    // Two slots on one combination would leave one of them unreachable.
    if (std::find(others.begin(), others.end(), pair) != others.end()) return refuse();
    return accept(pair);
}

RecorderDecision decide_tool_key(const RecorderKey& key) {
    if (key.keyval == kEscapeKeyval) return {RecorderVerdict::Cancel, {}, {}};
    // Control combinations are ignored rather than refused, so no hint appears.
    if (key.state & ShortcutModifiers::Control) return ignore();
    if ((key.keyval >= 0xffe1 && key.keyval <= 0xffee) ||
        (key.state &
         (ShortcutModifiers::Shift | ShortcutModifiers::Alt | ShortcutModifiers::Super)))
        return ignore();
    if (is_modifier_keyval(key.keyval)) return ignore();
    // Uses the character, not the keyval, and folds A to Z to lower case. Digits and letters are
    // ASCII, so the narrowing cast below keeps them.
    char32_t c = key.character;
    if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return ignore();
    return {RecorderVerdict::Accept, {}, std::string(1, static_cast<char>(c))};
}

RecorderDecision decide_editor_key(const RecorderKey& key, EditorAction action,
                                   const std::function<std::string(std::uint32_t)>& key_label) {
    if (is_modifier_keyval(key.keyval)) return ignore();
    if (key.keyval == kEscapeKeyval) return {RecorderVerdict::Cancel, {}, {}};
    ShortcutPair pair{recorded_keyval(key), key.state & kRecorderModifierMask};
    // Delete and Close may be bare keys, but only ones whose label is non-empty, not "?" and has
    // no letter or digit, so typing text cannot trigger them.
    if (action == EditorAction::Delete || action == EditorAction::Close) {
        std::string label = key_label(pair.keyval);
        if (label.empty() || label == "?" || holds_letter_or_digit(label)) return refuse();
        return accept(pair);
    }
    if (!holds_command_modifier(pair.modifiers)) return refuse();
    return accept(pair);
}

}  // namespace vindara
