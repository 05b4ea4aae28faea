/*
 * Turns the agent's stored bindings and KDE's own shortcut data into Qt key codes for
 * kglobalaccel. Stored keyvals go through one table of special keys, the printable ASCII range and
 * the function-key range, with GDK modifier bits mapped to Qt ones. Text forms, whether from the
 * user's kglobalshortcutsrc or typed like "Meta+Shift+S", are split on "+", lower-cased and
 * matched against modifier words, single characters, "f1" to "f24" and the special-key words. Both
 * paths end in fold_shifted_symbol, so a shifted digit or symbol compares equal to the code
 * kglobalaccel reports. choose_kde_keys ranks the sources: kglobalaccel's keys, then the file's
 * text, then the stored binding.
 */
#include "hotkey/kde_config.h"

#include <array>
#include <cstdlib>
#include <filesystem>

#include "hotkey/shortcut_handles.h"
#include "hotkey/shortcut_triggers.h"
#include "utilities/state_file.h"
#include "utilities/text.h"
#include "utilities/text_checks.h"

namespace vindara {
namespace {

struct SpecialKey {
    // Entries with keyval 0 can be matched only by their words; space is still converted from a
    // keyval, since the ASCII branch of qt_key_of_keyval already gives it code 0x20.
    std::uint32_t keyval;  // 0: not converted from a stored binding
    std::int32_t code;
    std::array<std::string_view, 3> words;
};

constexpr SpecialKey kSpecialKeys[] = {
    {0xff1b, 0x01000000, {"esc", "escape", {}}},
    {0xff09, 0x01000001, {"tab", {}, {}}},
    {0xff08, 0x01000003, {"backspace", {}, {}}},
    {0xff0d, 0x01000004, {"enter", "return", {}}},
    {0xff63, 0x01000006, {"ins", "insert", {}}},
    {0xffff, 0x01000007, {"del", "delete", {}}},
    {0xff61, 0x01000009, {"print", {}, {}}},
    {0xff50, 0x01000010, {"home", {}, {}}},
    {0xff57, 0x01000011, {"end", {}, {}}},
    {0xff51, 0x01000012, {"left", {}, {}}},
    {0xff52, 0x01000013, {"up", {}, {}}},
    {0xff53, 0x01000014, {"right", {}, {}}},
    {0xff54, 0x01000015, {"down", {}, {}}},
    {0xff55, 0x01000016, {"pgup", "pageup", "page_up"}},
    {0xff56, 0x01000017, {"pgdown", "pagedown", "page_down"}},
    {0, 0x20, {"space", {}, {}}},
};

struct ModifierWord {
    std::string_view word;
    std::int32_t bit;
};

constexpr ModifierWord kModifierWords[] = {
    {"shift", QtKeyBits::Shift}, {"ctrl", QtKeyBits::Control}, {"control", QtKeyBits::Control},
    {"alt", QtKeyBits::Alt},     {"option", QtKeyBits::Alt},   {"meta", QtKeyBits::Meta},
    {"super", QtKeyBits::Meta},  {"win", QtKeyBits::Meta},     {"logo", QtKeyBits::Meta},
};

constexpr std::uint32_t kF1 = 0xffbe;
constexpr std::uint32_t kF20 = 0xffd1;
constexpr std::int32_t kQtF1Minus1 = 0x0100002f;

// Keyvals a stored binding or a one-character piece may name.
std::optional<std::int32_t> qt_key_of_keyval(std::uint32_t key) {
    if (key >= 0x20 && key <= 0x7e) {
        // Letters are stored upper-case, as in Qt: keyval 'a' (0x61) gives 'A' (0x41).
        if (key >= 'a' && key <= 'z') key -= 'a' - 'A';
        return static_cast<std::int32_t>(key);
    }
    // The offset lines the keyval range up with the Qt function keys: kF1 + 0xff0072 = 0x01000030
    // = kQtF1Minus1 + 1, and kF20 gives 0x01000043 = kQtF1Minus1 + 20.
    if (key >= kF1 && key <= kF20) return static_cast<std::int32_t>(key + 0xff0072);
    for (const SpecialKey& special : kSpecialKeys)
        if (special.keyval != 0 && special.keyval == key) return special.code;
    return std::nullopt;
}

std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    // Only ASCII letters change, so the bytes of a UTF-8 character pass through untouched.
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// "f" and a decimal number 1 to 24 (leading zeros allowed).
std::optional<std::int32_t> function_key_code(std::string_view piece) {
    if (piece.size() < 2 || piece.front() != 'f') return std::nullopt;
    int number = 0;
    for (char c : piece.substr(1)) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + (c - '0');
        // Stopping at once past 24 also keeps a long run of digits from overflowing `number`:
        // "f25" and "f0024x" both fail, while "f05" gives F5.
        if (number > 24) return std::nullopt;
    }
    // "f0" and "f00" parse to zero, which names no key.
    if (number < 1) return std::nullopt;
    return kQtF1Minus1 + number;
}

// The code point of a piece that is exactly one UTF-8 character.
std::optional<std::uint32_t> single_character(std::string_view piece) {
    if (piece.empty()) return std::nullopt;
    const auto lead = static_cast<unsigned char>(piece[0]);
    // A stray continuation byte as lead counts as length 2 and is then rejected by the UTF-8
    // check.
    std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    if (piece.size() != length || !is_valid_utf8(piece)) return std::nullopt;
    if (length == 1) return lead;
    // The lead's payload mask depends on the length: 0x1f for 2 bytes, 0x0f for 3, 0x07 for 4. "é"
    // (0xc3 0xa9) gives (0x03 << 6) | 0x29 = 0xe9.
    std::uint32_t code = lead & (0xff >> (length + 1));
    for (std::size_t i = 1; i < length; ++i)
        code = (code << 6) | (static_cast<unsigned char>(piece[i]) & 0x3f);
    return code;
}

std::optional<std::int32_t> key_of_piece(std::string_view piece) {
    // A one-character piece is settled here even when it yields nothing: a character outside
    // printable ASCII, such as 0xe9, gives no key and no word lookup follows.
    if (auto character = single_character(piece)) return qt_key_of_keyval(*character);
    if (auto function = function_key_code(piece)) return function;
    for (const SpecialKey& special : kSpecialKeys)
        for (std::string_view word : special.words)
            if (!word.empty() && word == piece) return special.code;
    return std::nullopt;
}

// Digits and unshifted symbols of the US layout and what Shift makes of them.
constexpr std::pair<char, char> kShiftedSymbols[] = {
    {'1', '!'}, {'2', '@'},  {'3', '#'}, {'4', '$'}, {'5', '%'}, {'6', '^'}, {'7', '&'},
    {'8', '*'}, {'9', '('},  {'0', ')'}, {'-', '_'}, {'=', '+'}, {'[', '{'}, {']', '}'},
    {';', ':'}, {'\'', '"'}, {'`', '~'}, {',', '<'}, {'.', '>'}, {'/', '?'},
};

bool is_shifted_symbol(std::int32_t key) {
    // Codes that are themselves the shifted symbols of the table above; with Shift they lose only
    // the Shift bit.
    return (key >= 0x21 && key <= 0x26) || (key >= 0x28 && key <= 0x2b) || key == 0x3a ||
           key == 0x3c || (key >= 0x3e && key <= 0x40) || key == 0x5e || key == 0x5f ||
           key == 0x7b || key == 0x7d || key == 0x7e;
}

}  // namespace

std::string make_kde_component_name() {
    std::string name(kShortcutApplicationId);
    for (char& c : name) {
        const bool keep =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        // Bytes are replaced one by one, so a multi-byte character becomes several underscores.
        if (!keep) c = '_';
    }
    return name;
}

std::string make_kde_component_path() {
    return "/component/" + make_kde_component_name();
}

KdeActionId make_kde_action_id(HotkeyAction action) {
    return KdeActionId{std::string(kShortcutApplicationId), shortcut_id(action), "Vindara",
                       describe_shortcut_action(action)};
}

KdeShortcutEntries parse_kglobalshortcutsrc(std::string_view text) {
    KdeShortcutEntries entries;
    // One invalid byte anywhere discards the whole file, not just its line.
    if (!is_valid_utf8(text)) return entries;
    const std::string header = "[" + std::string(kShortcutApplicationId) + "]";
    bool open = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trim_white_space(line);
        if (line.empty()) continue;
        if (line.front() == '[') {
            // Only the exact header opens the group; any other header closes it again.
            open = line == header;
            continue;
        }
        if (!open || line.front() == '#') continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        std::string_view key = trim_white_space(line.substr(0, equals));
        // Keys starting with "_" are skipped along with comment lines.
        if (key.empty() || key.front() == '_') continue;
        std::string_view value = line.substr(equals + 1);
        // Only the text before the first tab is kept: "Meta+S\tMeta+S\tRegion" yields "Meta+S". A
        // key listed twice keeps its last value.
        value = trim_white_space(value.substr(0, value.find('\t')));
        entries[std::string(key)] = std::string(value);
    }
    return entries;
}

KdeShortcutEntries read_kglobalshortcutsrc() {
    std::filesystem::path folder;
    // An empty XDG_CONFIG_HOME falls back to HOME, and a missing HOME gives no entries.
    if (auto config = env_utf8("XDG_CONFIG_HOME"); config && !config->empty()) {
        folder = *config;
    } else if (auto home = env_utf8("HOME")) {
        folder = std::filesystem::path(*home) / ".config";
    } else {
        return {};
    }
    auto text = read_state_file(folder / "kglobalshortcutsrc");
    if (!text) return {};
    return parse_kglobalshortcutsrc(*text);
}

std::vector<std::int32_t> find_kde_shortcut_keys(const std::vector<KdeShortcutInfo>& infos,
                                                 const KdeActionId& id) {
    for (const KdeShortcutInfo& info : infos)
        if (info.action == id.action && info.component == id.component) return info.keys;
    return {};
}

std::optional<std::int32_t> convert_keyval_to_qt_key(std::uint32_t key, std::uint32_t modifiers) {
    auto code = qt_key_of_keyval(key);
    if (!code) return std::nullopt;
    constexpr std::pair<std::uint32_t, std::int32_t> kBits[] = {
        {0x1, QtKeyBits::Shift},
        {0x4, QtKeyBits::Control},
        {0x8, QtKeyBits::Alt},
        {0x4000000, QtKeyBits::Meta},
    };
    // Modifier bits not in the table, such as Lock, are dropped. Keyval 's' with 0x4 | 0x1 becomes
    // 'S' | Control | Shift, which the fold leaves alone since letters are not in its table.
    for (auto [gdk, qt] : kBits)
        if (modifiers & gdk) *code |= qt;
    return fold_shifted_symbol(*code);
}

std::optional<std::int32_t> parse_kde_key_sequence(std::string_view text) {
    std::int32_t modifiers = 0;
    std::optional<std::int32_t> key;
    while (true) {
        const std::size_t plus = text.find('+');
        const std::string piece = ascii_lower(trim_white_space(text.substr(0, plus)));
        if (!piece.empty()) {
            bool modifier = false;
            for (const ModifierWord& word : kModifierWords) {
                // Every word is checked, so "ctrl" and "control" both set Control and a repeated
                // modifier changes nothing.
                if (word.word == piece) {
                    modifiers |= word.bit;
                    modifier = true;
                }
            }
            // Each non-modifier piece replaces the key, so the last one decides, and an unknown
            // last piece leaves no key at all.
            if (!modifier) key = key_of_piece(piece);
        }
        // Empty pieces are skipped, so a leading or trailing "+" adds nothing. "Ctrl+F5" ends as
        // Control | (kQtF1Minus1 + 5).
        if (plus == std::string_view::npos) break;
        text.remove_prefix(plus + 1);
    }
    if (!key) return std::nullopt;
    return fold_shifted_symbol(*key | modifiers);
}

std::int32_t fold_shifted_symbol(std::int32_t code) {
    if ((code & QtKeyBits::Shift) == 0) return code;
    const std::int32_t key = code & QtKeyBits::KeyMask;
    // Keys outside printable ASCII, function and special keys among them, keep their Shift.
    if (key < 0x21 || key > 0x7e) return code;
    for (auto [plain, shifted] : kShiftedSymbols)
        if (key == plain) return (code & ~QtKeyBits::KeyMask & ~QtKeyBits::Shift) | shifted;
    if (is_shifted_symbol(key)) return code & ~QtKeyBits::Shift;
    return code;
}

std::vector<std::int32_t> choose_kde_keys(std::uint32_t key, std::uint32_t modifiers,
                                          const KdeActionId& id, const KdeShortcutEntries& entries,
                                          const std::vector<KdeShortcutInfo>& infos) {
    auto entry = entries.find(id.action);
    if (entry == entries.end()) {
        // No entry for the action: the stored binding is used, or nothing when its keyval has no
        // Qt code.
        if (auto code = convert_keyval_to_qt_key(key, modifiers)) return {*code};
        return {};
    }
    // An entry that is not a real trigger means the user cleared or disabled the shortcut, so no
    // key is set.
    if (!is_real_trigger(entry->second)) return {};
    // A zero stands for an empty alternative, not a key.
    std::vector<std::int32_t> keys;
    for (std::int32_t code : find_kde_shortcut_keys(infos, id))
        if (code != 0) keys.push_back(fold_shifted_symbol(code));
    if (!keys.empty()) return keys;
    // kglobalaccel reported no key for the action, so the file's own text is parsed instead.
    if (auto code = parse_kde_key_sequence(entry->second)) return {*code};
    return {};
}

}  // namespace vindara
