// The texts of stored shortcuts: the labels users read and the trigger texts
// and descriptions handed to the desktop.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "hotkey/key_labels.h"
#include "hotkey/shortcut_handles.h"
#include "hotkey/shortcut_triggers.h"

namespace vindara {
namespace {

// These are the same masks as in kde_config_test; bits 0x2 and 0x10 in the cases below add nothing
// to a label.
constexpr std::uint32_t kShift = 0x1;
constexpr std::uint32_t kControl = 0x4;
constexpr std::uint32_t kAlt = 0x8;
constexpr std::uint32_t kSuper = 0x4000000;

struct LabelCase {
    std::uint32_t key;
    std::uint32_t modifiers;
    const char* label;
};

// Modifiers are written as Ctrl, Alt, Shift, Super in that order, whatever order the mask bits
// were combined in. Keys whose format_key_label is a glyph, such as Backspace, Tab, Return and
// Delete, are written as words here, while arrows keep their glyph. 0xff8d is written Return
// although format_key_label gives '?' for it.
TEST(ShortcutLabel, WritesModifiersInFixedOrderThenTheKey) {
    const LabelCase cases[] = {
        {57, kControl | kShift, "Ctrl+Shift+9"},
        {119, kControl | kShift, "Ctrl+Shift+w"},
        {115, kSuper | kAlt, "Alt+Super+s"},
        {115, kSuper | kShift | kAlt | kControl, "Ctrl+Alt+Shift+Super+s"},
        {0xff08, kControl, "Ctrl+Backspace"},
        {0xff08, kControl | kAlt, "Ctrl+Alt+Backspace"},
        {0xff09, kAlt, "Alt+Tab"},
        {0xff0d, kControl, "Ctrl+Return"},
        {0xff8d, kControl, "Ctrl+Return"},
        {0xffff, kControl, "Ctrl+Delete"},
        {0xffc2, kSuper, "Super+F5"},
        {0xff52, kControl, "Ctrl+\u2191"},
        {0xff1b, 0, "Esc"},
        {0xff8d, 0, "Return"},
        {32, kControl, "Ctrl+Space"},
        {0x57, kControl, "Ctrl+?"},
        // Lock and other bits that are not one of the four add no word.
        {57, kControl | 0x2 | 0x10, "Ctrl+9"},
        {57, 0x2, "9"},
    };
    for (const LabelCase& c : cases)
        EXPECT_EQ(format_shortcut_label(c.key, c.modifiers), c.label)
            << "key " << c.key << " modifiers " << c.modifiers;
}

// Space, digits, lower-case letters and unshifted punctuation are named by their character.
// Editing and navigation keys get glyphs and F1 to F20 get their names. Anything else gives '?',
// including upper-case 0x57 and shifted symbols such as '!' and '_'.
TEST(KeyLabel, NamesPrintableKeysGlyphsAndFunctionKeys) {
    const std::pair<std::uint32_t, const char*> cases[] = {
        {32, "Space"},      {'9', "9"},         {'a', "a"},         {'z', "z"},
        {'\'', "'"},        {',', ","},         {'-', "-"},         {'.', "."},
        {'/', "/"},         {';', ";"},         {'=', "="},         {'[', "["},
        {'\\', "\\"},       {']', "]"},         {'`', "`"},         {0x57, "?"},
        {'!', "?"},         {'_', "?"},         {'{', "?"},         {31, "?"},
        {0xff08, "\u232b"}, {0xff09, "\u21e5"}, {0xff0d, "\u21a9"}, {0xff1b, "Esc"},
        {0xff50, "\u2196"}, {0xff51, "\u2190"}, {0xff52, "\u2191"}, {0xff53, "\u2192"},
        {0xff54, "\u2193"}, {0xff55, "\u21de"}, {0xff56, "\u21df"}, {0xff57, "\u2198"},
        {0xffff, "\u2326"}, {0xff8d, "?"},      {0xffbe, "F1"},     {0xffc7, "F10"},
        {0xffd1, "F20"},    {0xffd2, "?"},      {0xffbd, "?"},      {0, "?"},
    };
    for (auto [key, label] : cases) EXPECT_EQ(format_key_label(key), label) << "key " << key;
}

TEST(PrintableKeyName, CoversExactlyTheUnshiftedPrintableKeys) {
    // Every keyval from 0 to 300: named exactly when it is space, a digit, a
    // lower-case letter or one of the unshifted punctuation keys.
    const std::string unshifted = "',-./;=[\\]`";
    for (std::uint32_t key = 0; key <= 300; ++key) {
        bool expected = key == 32 || (key >= '0' && key <= '9') || (key >= 'a' && key <= 'z') ||
                        (key < 128 && unshifted.find(static_cast<char>(key)) != std::string::npos);
        auto name = name_printable_key(key);
        ASSERT_EQ(name.has_value(), expected) << "key " << key;
        if (name && key != 32) {
            EXPECT_EQ(*name, std::string(1, static_cast<char>(key)));
        }
    }
    EXPECT_EQ(name_printable_key(32), "Space");
}

// Triggers use upper-case modifier words (CTRL, ALT, SHIFT, LOGO for Super) before the keysym
// name, and bit 0x2 is ignored. An upper-case letter such as 65, or a key with no portal name,
// gives nullopt.
TEST(PortalTrigger, ProposesModifierWordsAndKeysymNames) {
    const std::tuple<std::uint32_t, std::uint32_t, std::optional<std::string>> cases[] = {
        {57, kControl | kShift, "CTRL+SHIFT+9"},
        {119, kControl | kShift, "CTRL+SHIFT+w"},
        {0xffc2, kSuper | kAlt, "ALT+LOGO+F5"},
        {32, kControl, "CTRL+Space"},
        {0xff7f, kControl, "CTRL+Num_Lock"},
        {0xff63, kControl, "CTRL+Insert"},
        {0xff08, kAlt, "ALT+BackSpace"},
        {0xff55, kControl, "CTRL+Page_Up"},
        {0xffd1, kShift, "SHIFT+F20"},
        {'s', 0, "s"},
        {'s', kControl | 0x2, "CTRL+s"},
        {65, kControl, std::nullopt},
        {0xffff, 0xd, std::nullopt},
        {0xffd2, kControl, std::nullopt},
        {0xff8d, kControl, std::nullopt},
        {0xff61, kControl, std::nullopt},
    };
    for (const auto& [key, modifiers, trigger] : cases)
        EXPECT_EQ(format_portal_trigger(key, modifiers), trigger) << "key " << key;
}

// A text has keys unless, after trimming white space including non-ASCII spaces, it is empty or
// equals none or disabled in any case. "none;" and "nones" are not exact matches, so they count as
// real.
TEST(PortalTrigger, RealTriggersAreThoseWithKeys) {
    const std::pair<const char*, bool> cases[] = {
        {"", false},     {"  \t ", false},        {"\u00a0\u2003", false}, {"none", false},
        {"NONE", false}, {"  Disabled\t", false}, {"dIsAbLeD", false},     {"none;", true},
        {"nones", true}, {"Ctrl+Shift+9", true},  {" Meta+Print ", true},
    };
    for (auto [text, real] : cases) EXPECT_EQ(is_real_trigger(text), real) << '"' << text << '"';
}

// Values outside the three actions, such as 0 and 4, get the generic description.
TEST(ShortcutDescription, NamesEachCaptureAction) {
    EXPECT_EQ(describe_shortcut_action(HotkeyAction::Region), "Capture screenshot");
    EXPECT_EQ(describe_shortcut_action(HotkeyAction::Window), "Capture window");
    EXPECT_EQ(describe_shortcut_action(HotkeyAction::Screen), "Capture screen");
    EXPECT_EQ(describe_shortcut_action(static_cast<HotkeyAction>(0)), "Vindara capture");
    EXPECT_EQ(describe_shortcut_action(static_cast<HotkeyAction>(4)), "Vindara capture");
}

// Bytes 0 to 7 give the states in the order of names. write_binding_state_name appends rather than
// replaces, as the kept "state " prefix shows. The bytes tested above 7 all read as Pending.
TEST(BindingState, StoredBytesAndNames) {
    const char* names[] = {"Pending",     "Bound",    "AlreadyBound", "Declined",
                           "Unavailable", "Rejected", "Unconfigured", "Partial"};
    for (std::uint8_t byte = 0; byte < 8; ++byte) {
        std::string sink = "state ";
        write_binding_state_name(shortcut_state_from_byte(byte), sink);
        EXPECT_EQ(sink, std::string("state ") + names[byte]);
    }
    for (std::uint8_t byte : {8, 9, 255})
        EXPECT_EQ(shortcut_state_from_byte(byte), ShortcutBindingState::Pending);
}

}  // namespace
}  // namespace vindara
