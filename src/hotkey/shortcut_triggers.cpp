/*
 * Names keys and builds the texts sent to the desktop's shortcut services. Printable keys resolve
 * through a compile-time table indexed by keyval - 32, whose entries view single characters in
 * kCharacters. A key's portal name is its printable name, else an entry of kPortalKeyNames, else
 * an F-key name, and format_portal_trigger puts the portal's modifier words in front of it.
 * is_real_trigger reads back a service's trigger text.
 */
#include "hotkey/shortcut_triggers.h"

#include <array>
#include <string_view>

#include "settings/shortcut_settings.h"
#include "utilities/text.h"

namespace vindara {
namespace {

constexpr std::uint32_t kFirstPrintable = 32;
constexpr std::uint32_t kLastPrintable = 122;
constexpr std::uint32_t kFirstFunctionKey = 0xffbe;  // F1
constexpr std::uint32_t kLastFunctionKey = 0xffd1;   // F20

// Every character from 32 to 122, so that a printable key's name can be a
// one-character view of static storage.
constexpr std::array<char, kLastPrintable - kFirstPrintable + 1> kCharacters = [] {
    std::array<char, kLastPrintable - kFirstPrintable + 1> characters{};
    for (std::size_t i = 0; i < characters.size(); ++i)
        characters[i] = static_cast<char>(kFirstPrintable + i);
    return characters;
}();

// Indexed by keyval - 32; an empty entry has no name.
constexpr std::array<std::string_view, kCharacters.size()> kPrintableNames = [] {
    // Entries not set below stay empty: upper-case letters and shifted symbols such as '!' and ':'
    // get no name.
    std::array<std::string_view, kCharacters.size()> names{};
    auto self = [&](char c) {
        // For 'a' (97) the index is 65, and kCharacters[65] holds 'a', so the view points into
        // static storage.
        std::size_t index = static_cast<unsigned char>(c) - kFirstPrintable;
        names[index] = std::string_view(&kCharacters[index], 1);
    };
    // Index 0 is keyval 32, the space bar, named as a word.
    names[0] = "Space";
    for (char c : std::string_view("',-./;=[\\]`")) self(c);
    for (char c = '0'; c <= '9'; ++c) self(c);
    for (char c = 'a'; c <= 'z'; ++c) self(c);
    return names;
}();

struct NamedKey {
    std::uint32_t key;
    std::string_view name;
};

constexpr NamedKey kPortalKeyNames[] = {
    {0xff08, "BackSpace"}, {0xff09, "Tab"},      {0xff0d, "Return"},    {0xff1b, "Escape"},
    {0xff50, "Home"},      {0xff51, "Left"},     {0xff52, "Up"},        {0xff53, "Right"},
    {0xff54, "Down"},      {0xff55, "Page_Up"},  {0xff56, "Page_Down"}, {0xff57, "End"},
    {0xff63, "Insert"},    {0xff7f, "Num_Lock"},
};

}  // namespace

std::string describe_shortcut_action(HotkeyAction action) {
    switch (action) {
        case HotkeyAction::Region:
            return "Capture screenshot";
        case HotkeyAction::Window:
            return "Capture window";
        case HotkeyAction::Screen:
            return "Capture screen";
    }
    // Reached only for a value outside the enumerators.
    return "Vindara capture";
}

std::optional<std::string_view> name_printable_key(std::uint32_t key) {
    // Outside 32..122 there is no entry; inside that range, an empty entry also means no name.
    if (key < kFirstPrintable || key > kLastPrintable) return std::nullopt;
    std::string_view name = kPrintableNames[key - kFirstPrintable];
    if (name.empty()) return std::nullopt;
    return name;
}

std::optional<std::string> name_function_key(std::uint32_t key) {
    if (key < kFirstFunctionKey || key > kLastFunctionKey) return std::nullopt;
    // Appended rather than "F" + to_string(...): g++ 12 at -O2 reports a false
    // -Wrestrict overlap inside the inlined string insert of that form.
    std::string name = "F";
    // Subtracting one less than the F1 keyval numbers the keys from 1: 0xffbe gives "F1", and
    // 0xffd1 gives 0xffd1 - 0xffbd = 20, "F20".
    name += std::to_string(key - (kFirstFunctionKey - 1));
    return name;
}

std::optional<std::string> name_key_for_portal(std::uint32_t key) {
    // Printable names come first, so the space bar gives "Space"; a key found in none of the three
    // sources gives none.
    if (auto printable = name_printable_key(key)) return std::string(*printable);
    for (const NamedKey& named : kPortalKeyNames)
        if (named.key == key) return std::string(named.name);
    return name_function_key(key);
}

std::optional<std::string> format_portal_trigger(std::uint32_t key, std::uint32_t modifiers) {
    auto name = name_key_for_portal(key);
    if (!name) return std::nullopt;
    std::string trigger;
    for (auto [bit, word] :
         {std::pair<std::uint32_t, std::string_view>{ShortcutModifiers::Control, "CTRL"},
          {ShortcutModifiers::Alt, "ALT"},
          {ShortcutModifiers::Shift, "SHIFT"},
          {ShortcutModifiers::Super, "LOGO"}}) {
        // Set bits add their words in the list's fixed order: Super with F5 gives "LOGO+F5", and
        // no modifiers leave the bare key name.
        if ((modifiers & bit) == 0) continue;
        trigger += word;
        trigger += '+';
    }
    return trigger + *name;
}

bool is_real_trigger(std::string_view text) {
    // The text is trimmed first, so " none " counts as having no keys.
    std::string_view trimmed = trim_unicode_space(text);
    if (trimmed.empty()) return false;
    auto equals_ignoring_case = [&](std::string_view word) {
        if (trimmed.size() != word.size()) return false;
        for (std::size_t i = 0; i < word.size(); ++i) {
            char c = trimmed[i];
            // Only ASCII capitals are folded: "Disabled" and "NONE" are not real triggers, while
            // "CTRL+A" is.
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != word[i]) return false;
        }
        return true;
    };
    return !equals_ignoring_case("none") && !equals_ignoring_case("disabled");
}

}  // namespace vindara
