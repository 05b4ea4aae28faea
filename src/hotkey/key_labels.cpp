/*
 * Turns a stored keyval and modifier mask into the text a user reads. format_key_label tries the
 * printable-key names from shortcut_triggers first, then a table of keycap glyphs, then the
 * function-key names, and ends with "?". format_shortcut_label puts the modifier words in front
 * and prefers whole words from kShortcutWords over the glyphs.
 */
#include "hotkey/key_labels.h"

#include <string_view>

#include "hotkey/shortcut_triggers.h"
#include "settings/shortcut_settings.h"

namespace vindara {
namespace {

// One keyval with its text; both tables are scanned front to back, so the first matching entry
// wins.
struct KeyText {
    std::uint32_t key;
    std::string_view text;
};

// Whole words read better than glyphs inside a "Ctrl+..." label.
constexpr KeyText kShortcutWords[] = {
    {0xff08, "Backspace"}, {0xff09, "Tab"},    {0xff0d, "Return"},
    {0xff8d, "Return"},    {0xffff, "Delete"},
};

constexpr KeyText kKeycapTexts[] = {
    {0xff08, "\u232b"}, {0xff09, "\u21e5"}, {0xff0d, "\u21a9"}, {0xff1b, "Esc"},
    {0xff50, "\u2196"}, {0xff51, "\u2190"}, {0xff52, "\u2191"}, {0xff53, "\u2192"},
    {0xff54, "\u2193"}, {0xff55, "\u21de"}, {0xff56, "\u21df"}, {0xff57, "\u2198"},
    {0xffff, "\u2326"},
};

}  // namespace

std::string format_key_label(std::uint32_t key) {
    // Printable names come first, so the space bar reads "Space" rather than a blank.
    if (auto printable = name_printable_key(key)) return std::string(*printable);
    for (const KeyText& entry : kKeycapTexts)
        if (entry.key == key) return std::string(entry.text);
    return name_function_key(key).value_or("?");
}

std::string format_shortcut_label(std::uint32_t key, std::uint32_t modifiers) {
    std::string label;
    for (auto [bit, word] :
         {std::pair<std::uint32_t, std::string_view>{ShortcutModifiers::Control, "Ctrl"},
          {ShortcutModifiers::Alt, "Alt"},
          {ShortcutModifiers::Shift, "Shift"},
          {ShortcutModifiers::Super, "Super"}}) {
        // A modifier bit missing from the mask is skipped, so each set bit adds its word and a '+'
        // in the list's fixed order: Control|Shift gives "Ctrl+Shift+".
        if ((modifiers & bit) == 0) continue;
        label += word;
        label += '+';
    }
    // Checked even when no modifier is set, so the Backspace key alone reads "Backspace", not its
    // glyph; a key missing from this table falls back to the keycap text, as in "Ctrl+Esc".
    for (const KeyText& entry : kShortcutWords)
        if (entry.key == key) return label + std::string(entry.text);
    return label + format_key_label(key);
}

}  // namespace vindara
