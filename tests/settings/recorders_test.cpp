/*
 * Checks the recorder layer on its own: the shared recorder slots that decide whether a global
 * hotkey press goes to an open recorder, the repeat window that swallows the one firing of a
 * just-recorded combination, and the decision functions that turn a press into Accept, Refuse,
 * Cancel or Ignore for capture, tool and editor recorders. The slots are process-wide state
 * reached through recorder_slots(), so the fixture clears them after each slot test. The rule
 * tests touch no state and check case tables in a loop.
 */
#include "settings/recorders.h"

#include <gtest/gtest.h>

#include <vector>

#include "hotkey/key_labels.h"

namespace vindara {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kShift = ShortcutModifiers::Shift;
constexpr std::uint32_t kCtrl = ShortcutModifiers::Control;
constexpr std::uint32_t kAlt = ShortcutModifiers::Alt;
constexpr std::uint32_t kSuper = ShortcutModifiers::Super;
// Raw lock-key bits that can arrive with a press. The tables below expect them to be left out of
// stored pairs, and Caps Lock to fold a letter to lower case.
constexpr std::uint32_t kCapsLock = 0x2;
constexpr std::uint32_t kNumLock = 0x10;

class RecorderSlotsTest : public ::testing::Test {
  protected:
    // The slots outlive each test. A recorder left open or a remembered combination left behind
    // would make the next test's routing return true.
    void TearDown() override {
        clear_recorder_slots();
        recorder_slots().last_recorded.reset();
    }
};

TEST_F(RecorderSlotsTest, ARecordedCombinationIsSwallowedOnceWithinItsWindow) {
    // An offset from the clock's epoch gives a fixed start. The _at variant takes the time as an
    // argument, so the window is tested without real waiting.
    const auto t0 = RecorderClock::time_point{} + 100s;
    const std::uint32_t k = 'k';
    remember_recorded_shortcut({k, kCtrl | kAlt}, t0);
    // Another combination inside the window passes and keeps the memory.
    EXPECT_FALSE(route_hotkey_to_recorder_at('9', kCtrl | kShift, t0 + 500ms));
    // 1100ms after it was remembered, the same combination is still inside the window and is
    // swallowed. The press at 1150ms then passes, which shows that one swallow used up the memory.
    EXPECT_TRUE(route_hotkey_to_recorder_at(k, kCtrl | kAlt, t0 + 1100ms));
    EXPECT_FALSE(route_hotkey_to_recorder_at(k, kCtrl | kAlt, t0 + 1150ms)) << "swallowed once";

    remember_recorded_shortcut({k, kCtrl | kAlt}, t0);
    // Remembered again at t0, a press 1300ms later is past the window. It passes, and the stale
    // memory is dropped as well, as the next line checks.
    EXPECT_FALSE(route_hotkey_to_recorder_at(k, kCtrl | kAlt, t0 + 1300ms));
    EXPECT_FALSE(recorder_slots().last_recorded.has_value()) << "forgotten once stale";
    remember_recorded_shortcut({k, kCtrl | kAlt}, t0);
    // Even 1200ms is past the window. Together with the 1100ms case above, this puts the window's
    // end between those two times.
    EXPECT_FALSE(route_hotkey_to_recorder_at(k, kCtrl | kAlt, t0 + 1200ms));
}

TEST_F(RecorderSlotsTest, WhileRecordingEveryPressIsSwallowedAndOnlyCaptureTakesIt) {
    // With no recorder open, routing leaves the press to the capture shortcuts.
    EXPECT_FALSE(route_hotkey_to_recorder('9', kCtrl | kShift));
    // A tool or editor recorder: swallowed, nobody takes the keys.
    begin_recording({}, [] {});
    EXPECT_TRUE(route_hotkey_to_recorder('9', kCtrl | kShift));

    std::vector<ShortcutPair> taken;
    int first_cancelled = 0;
    // This recorder has a capture callback, so a routed press is handed to it as its key and
    // modifier mask.
    begin_recording(
        [&](std::uint32_t key, std::uint32_t mods) {
            taken.push_back({key, mods});
        },
        [&] { ++first_cancelled; });
    EXPECT_TRUE(route_hotkey_to_recorder('9', kCtrl | kShift));
    EXPECT_EQ(taken, (std::vector<ShortcutPair>{{'9', kCtrl | kShift}}));
    // Activations are not remembered for the repeat window.
    EXPECT_FALSE(recorder_slots().last_recorded.has_value());

    // Starting another recorder cancels this one first.
    int second_cancelled = 0;
    // begin_recording calls the open recorder's cancel callback before installing the new one, so
    // only one recorder is live at a time.
    begin_recording({}, [&] { ++second_cancelled; });
    EXPECT_EQ(first_cancelled, 1);
    EXPECT_TRUE(recorder_slots().recording);

    // Hiding the window stops the recorder: presses reach the captures again.
    cancel_active_recorder();
    EXPECT_EQ(second_cancelled, 1);
    EXPECT_FALSE(recorder_slots().recording);
    EXPECT_FALSE(route_hotkey_to_recorder('9', kCtrl | kShift));
    // A second cancel with nothing recording does not call the old cancel callback again, so the
    // count stays at 1.
    cancel_active_recorder();
    EXPECT_EQ(second_cancelled, 1);
}

TEST(RecorderRules, ModifierKeysAndLetterFolding) {
    // Every keyval in this list must count as a modifier, AltGr and Shift_L among them, as the
    // tool table names them. The second list must not: it holds F5 and Delete, as the tables below
    // name them, and the letter a.
    for (std::uint32_t keyval : {0xfe03u, 0xfe11u, 0xff7eu, 0xff7fu, 0xffe1u, 0xffe3u, 0xffeeu})
        EXPECT_TRUE(is_modifier_keyval(keyval)) << std::hex << keyval;
    for (std::uint32_t keyval : {0xff1bu, 0xffc2u, 0xffffu, 0xffefu, 0x61u})
        EXPECT_FALSE(is_modifier_keyval(keyval)) << std::hex << keyval;
    // Folding lowers letters only. An upper-case letter becomes lower case, while punctuation and
    // keyvals past the letters, such as F5, come back unchanged.
    EXPECT_EQ(fold_letter_keyval('S'), 's');
    EXPECT_EQ(fold_letter_keyval('s'), 's');
    EXPECT_EQ(fold_letter_keyval('('), '(');
    EXPECT_EQ(fold_letter_keyval(0xffc2), 0xffc2u);
}

// One table row: the press as the recorder sees it, the verdict expected, and, for Accept, the
// pair that should be stored.
struct KeyCase {
    const char* name;
    RecorderKey key;
    RecorderVerdict verdict;
    // Left zeroed for rows that are not Accept, because the loop compares the pair only on Accept.
    ShortcutPair pair{};
};

TEST(RecorderRules, CaptureKeys) {
    // Recording the screen slot, beside the region and window defaults.
    const std::vector<ShortcutPair> others = {{'9', kCtrl | kShift}, {'w', kCtrl | kShift}};
    // Rows fill RecorderKey as keyval, modifiers, base keyval and character; Shift+9, for example,
    // arrives as '(' over base '9'. A capture shortcut needs Ctrl, Alt or Super, so Shift+9 and
    // plain a are refused. Ctrl+Shift+S is stored by its base key s, and lock bits are dropped.
    // Ctrl+Shift+W is refused because others already holds it. Escape cancels, and Control alone
    // is ignored.
    const KeyCase cases[] = {
        {"Shift+9", {'(', kShift, '9', '('}, RecorderVerdict::Refuse},
        {"plain a", {'a', 0, 'a', 'a'}, RecorderVerdict::Refuse},
        {"Ctrl+Shift+S stores the base key",
         {'S', kCtrl | kShift, 's', 'S'},
         RecorderVerdict::Accept,
         {'s', kCtrl | kShift}},
        {"Ctrl+Alt+F5",
         {0xffc2, kCtrl | kAlt, 0xffc2, 0},
         RecorderVerdict::Accept,
         {0xffc2, kCtrl | kAlt}},
        {"Caps Lock folds the letter",
         {'K', kCtrl | kCapsLock, 'k', 'K'},
         RecorderVerdict::Accept,
         {'k', kCtrl}},
        {"Num Lock is not kept",
         {'9', kSuper | kNumLock, '9', '9'},
         RecorderVerdict::Accept,
         {'9', kSuper}},
        {"the window slot's keys", {'W', kCtrl | kShift, 'w', 'W'}, RecorderVerdict::Refuse},
        {"Escape", {kEscapeKeyval, kCtrl, kEscapeKeyval, 0x1b}, RecorderVerdict::Cancel},
        {"Control alone", {0xffe3, kCtrl, 0xffe3, 0}, RecorderVerdict::Ignore},
    };
    for (const KeyCase& c : cases) {
        RecorderDecision decision = decide_capture_key(c.key, others);
        EXPECT_EQ(decision.verdict, c.verdict) << c.name;
        // Only an accepted press carries a pair worth comparing.
        if (c.verdict == RecorderVerdict::Accept) {
            EXPECT_EQ(decision.pair, c.pair) << c.name;
        }
    }
    // A global shortcut press is taken as the back-end reports it.
    EXPECT_EQ(decide_capture_combination({'s', kCtrl | kShift}, others).verdict,
              RecorderVerdict::Accept);
    // The same rules apply to a combination reported by the global shortcut back-end. Ctrl+Shift+9
    // clashes with the first entry of others, and Shift+9 lacks Ctrl, Alt or Super, so both are
    // refused.
    EXPECT_EQ(decide_capture_combination({'9', kCtrl | kShift}, others).verdict,
              RecorderVerdict::Refuse);
    EXPECT_EQ(decide_capture_combination({'9', kShift}, others).verdict, RecorderVerdict::Refuse);
}

// A tool key is a single plain letter or digit. Any of Shift, Ctrl, Alt or Super makes the press
// ignored rather than refused, and so do punctuation, a non-ASCII letter, a function key and a
// modifier key. Caps Lock only folds X to x.
TEST(RecorderRules, ToolKeys) {
    struct ToolCase {
        const char* name;
        RecorderKey key;
        RecorderVerdict verdict;
        const char* letter;
    } cases[] = {
        {"x", {'x', 0, 'x', 'x'}, RecorderVerdict::Accept, "x"},
        {"5", {'5', 0, '5', '5'}, RecorderVerdict::Accept, "5"},
        {"Caps Lock X", {'X', kCapsLock, 'x', 'X'}, RecorderVerdict::Accept, "x"},
        {"Shift+x", {'X', kShift, 'x', 'X'}, RecorderVerdict::Ignore, ""},
        {"Ctrl+x", {'x', kCtrl, 'x', 'x'}, RecorderVerdict::Ignore, ""},
        {"Alt+x", {'x', kAlt, 'x', 'x'}, RecorderVerdict::Ignore, ""},
        {"Super+x", {'x', kSuper, 'x', 'x'}, RecorderVerdict::Ignore, ""},
        {"minus", {'-', 0, '-', '-'}, RecorderVerdict::Ignore, ""},
        {"e acute", {0xe9, 0, 0xe9, U'\u00e9'}, RecorderVerdict::Ignore, ""},
        {"F5", {0xffc2, 0, 0xffc2, 0}, RecorderVerdict::Ignore, ""},
        {"Shift_L", {0xffe1, 0, 0xffe1, 0}, RecorderVerdict::Ignore, ""},
        {"AltGr", {0xfe03, 0, 0xfe03, 0}, RecorderVerdict::Ignore, ""},
        {"Escape", {kEscapeKeyval, 0, kEscapeKeyval, 0x1b}, RecorderVerdict::Cancel, ""},
    };
    for (const ToolCase& c : cases) {
        RecorderDecision decision = decide_tool_key(c.key);
        EXPECT_EQ(decision.verdict, c.verdict) << c.name;
        // tool_letter is compared on every row, so each row that is not Accept expects it to be
        // empty.
        EXPECT_EQ(decision.tool_letter, c.letter) << c.name;
    }
}

// Editor actions need Ctrl, Alt or Super, except that Delete also accepts plain Delete or
// BackSpace; F5 stays refused for it. Shift alone is ignored rather than refused, and Escape
// cancels for any action.
TEST(RecorderRules, EditorKeys) {
    struct EditorCase {
        const char* name;
        EditorAction action;
        RecorderKey key;
        RecorderVerdict verdict;
        ShortcutPair pair{};
    } cases[] = {
        {"plain c for copy", EditorAction::Copy, {'c', 0, 'c', 'c'}, RecorderVerdict::Refuse},
        {"Shift+c for copy", EditorAction::Copy, {'C', kShift, 'c', 'C'}, RecorderVerdict::Refuse},
        {"Ctrl+Shift+C for copy",
         EditorAction::Copy,
         {'C', kCtrl | kShift, 'c', 'C'},
         RecorderVerdict::Accept,
         {'c', kCtrl | kShift}},
        {"Caps Lock Ctrl+Z for undo",
         EditorAction::Undo,
         {'Z', kCtrl | kCapsLock, 'z', 'Z'},
         RecorderVerdict::Accept,
         {'z', kCtrl}},
        {"Delete for delete",
         EditorAction::Delete,
         {0xffff, 0, 0xffff, 0x7f},
         RecorderVerdict::Accept,
         {0xffff, 0}},
        {"BackSpace for delete",
         EditorAction::Delete,
         {0xff08, 0, 0xff08, 0x8},
         RecorderVerdict::Accept,
         {0xff08, 0}},
        {"F5 for delete", EditorAction::Delete, {0xffc2, 0, 0xffc2, 0}, RecorderVerdict::Refuse},
        {"x for close", EditorAction::Close, {'x', 0, 'x', 'x'}, RecorderVerdict::Refuse},
        {"a key without a label for close",
         EditorAction::Close,
         {0x1008ff13, 0, 0x1008ff13, 0},
         RecorderVerdict::Refuse},
        {"Escape",
         EditorAction::Close,
         {kEscapeKeyval, 0, kEscapeKeyval, 0x1b},
         RecorderVerdict::Cancel},
        {"Shift alone", EditorAction::Save, {0xffe1, kShift, 0xffe1, 0}, RecorderVerdict::Ignore},
    };
    for (const EditorCase& c : cases) {
        // format_key_label is passed in to name keys. A keyval it gives no label for is refused
        // even for Close.
        RecorderDecision decision = decide_editor_key(c.key, c.action, format_key_label);
        EXPECT_EQ(decision.verdict, c.verdict) << c.name;
        if (c.verdict == RecorderVerdict::Accept) {
            EXPECT_EQ(decision.pair, c.pair) << c.name;
        }
    }
}

}  // namespace
}  // namespace vindara
