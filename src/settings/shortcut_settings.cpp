/*
 * Reads and writes shortcut settings. Each of the three capture shortcuts is a pair of numeric
 * settings. Tool shortcuts are an object of tool name to letter under "toolShortcuts", and editor
 * shortcuts are an object of action name to "keyval:modifiers" under "editorShortcuts". A missing,
 * unparsable or invalid entry reads as its default. The setters read the whole map, move any other
 * tool or action that already holds the new value by way of displaced_entry, write the map back
 * and save at once.
 */
#include "settings/shortcut_settings.h"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <vector>

#include "utilities/glib_ptr.h"
#include "utilities/text.h"

namespace vindara {

namespace {

// Indexed by the EditorAction value, so this order must follow that enum and match kEditorDefaults
// row for row.
constexpr std::array<std::string_view, 7> kEditorActionNames = {"undo",  "redo",   "copy", "save",
                                                                "share", "delete", "close"};

constexpr std::array<ShortcutPair, 7> kEditorDefaults = {{
    {0x7a, ShortcutModifiers::Control},                             // undo: Control+z
    {0x7a, ShortcutModifiers::Control | ShortcutModifiers::Shift},  // redo: Control+Shift+z
    {0x63, ShortcutModifiers::Control},                             // copy: Control+c
    {0x73, ShortcutModifiers::Control},                             // save: Control+s
    {0xff0d, ShortcutModifiers::Control},                           // share: Control+Return
    {0xff08, 0},                                                    // delete: BackSpace
    {0xff1b, 0},                                                    // close: Escape
}};

// Indexed by the AnnotationTool value, so this order must follow that enum.
constexpr std::array<char, 10> kToolDefaults = {'p', 'a', 'r', 'o', 't', 'b', 'c', 'l', 'h', 'm'};

constexpr std::string_view kToolShortcutsKey = "toolShortcuts";
constexpr std::string_view kEditorShortcutsKey = "editorShortcuts";

// g_utf8_strdown needs valid UTF-8, so invalid text is returned unchanged; "A" becomes "a".
std::string lowercase(std::string_view text) {
    if (!g_utf8_validate_len(text.data(), text.size(), nullptr)) return std::string(text);
    return GCharPtr::adopt(g_utf8_strdown(text.data(), static_cast<gssize>(text.size()))).text();
}

// Drops every leading and trailing quote after trimming, so ` "pen" ` gives `pen`; inner quotes
// stay.
std::string_view strip_quotes(std::string_view text) {
    text = trim_unicode_space(text);
    while (text.starts_with('"')) text.remove_prefix(1);
    while (text.ends_with('"')) text.remove_suffix(1);
    return text;
}

// A single leading '+' is removed first because from_chars does not accept it. The digit check
// rejects "-1", "" and "1a", and from_chars reports overflow, so "4294967296" gives none.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
    text = trim_unicode_space(text);
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A missing key reads as an empty map, so every entry takes its default.
ShortcutMap read_map(const AppSettings& settings, std::string_view key) {
    auto text = settings_get_string(settings, key);
    return text ? parse_shortcut_map(*text) : ShortcutMap{};
}

// An empty map removes the key instead of storing "{}"; every store is saved at once.
void store_map(const AppSettings& settings, std::string_view key, const ShortcutMap& map) {
    if (map.empty())
        settings_remove(settings, key);
    else
        settings_put_string(settings, key, format_shortcut_map(map));
    settings_save(settings);
}

// Who must give way when the entry at `target` takes `value`, and what it gets
// instead. Its own default when that is free, else the target's previous value,
// which the move frees for certain: so the values stay unique, however the
// defaults and the custom values of the other entries lie.
template <typename Value>
std::optional<std::pair<std::size_t, Value>> displaced_entry(const std::vector<Value>& current,
                                                             const std::vector<Value>& defaults,
                                                             std::size_t target,
                                                             const Value& value) {
    // Only the first holder of `value` is handled; while the values are unique there is at most
    // one. Example: defaults p and a at 0 and 1, nothing customised; setting 0 to a finds i = 1
    // holding its own default, so 1 takes p, the target's old letter.
    for (std::size_t i = 0; i < current.size(); ++i) {
        if (i == target || current[i] != value) continue;
        if (defaults[i] == value) return std::pair{i, current[target]};
        // Example: 1 holds a custom x and its default is a. Setting 0 to x gives 1 the letter a
        // when no other entry holds it. The target is left out of the scan because it is about to
        // give up its own value.
        for (std::size_t j = 0; j < current.size(); ++j)
            if (j != i && j != target && current[j] == defaults[i])
                return std::pair{i, current[target]};
        return std::pair{i, defaults[i]};
    }
    return std::nullopt;
}

// A stored value that parse_editor_shortcut_value rejects reads as the default.
ShortcutPair editor_shortcut_from_map(EditorAction action, const ShortcutMap& map) {
    auto found = map.find(std::string(editor_action_name(action)));
    if (found != map.end())
        if (auto pair = parse_editor_shortcut_value(found->second)) return *pair;
    return default_editor_shortcut(action);
}

}  // namespace

std::string_view editor_action_name(EditorAction action) {
    return kEditorActionNames[static_cast<std::size_t>(action)];
}

ShortcutPair default_editor_shortcut(EditorAction action) {
    return kEditorDefaults[static_cast<std::size_t>(action)];
}

char default_tool_shortcut(AnnotationTool tool) {
    return kToolDefaults[static_cast<std::size_t>(tool)];
}

// Screen breaks out of the switch to the last return, which also serves any value outside the
// three.
CaptureShortcutKeys capture_shortcut_keys(ShortcutSlot slot) {
    switch (slot) {
        case ShortcutSlot::Region:
            return {"captureKeyCode", "captureModifiers"};
        case ShortcutSlot::Window:
            return {"captureWindowKeyCode", "captureWindowModifiers"};
        case ShortcutSlot::Screen:
            break;
    }
    return {"captureScreenKeyCode", "captureScreenModifiers"};
}

ShortcutPair capture_shortcut_pair(const AppSettings& settings, ShortcutSlot slot) {
    // Stored integers outside the uint32 range are clamped, so -1 becomes 0 and 5000000000 becomes
    // 4294967295; an unset key reads as 0.
    auto clamp = [](std::int64_t value) {
        return static_cast<std::uint32_t>(
            std::clamp<std::int64_t>(value, 0, std::numeric_limits<std::uint32_t>::max()));
    };
    CaptureShortcutKeys keys = capture_shortcut_keys(slot);
    return {clamp(settings_get_int(settings, keys.key_code, 0)),
            clamp(settings_get_int(settings, keys.modifiers, 0))};
}

void set_capture_shortcut(const AppSettings& settings, std::uint32_t keyval,
                          std::uint32_t modifiers, std::string_view key_code_name,
                          std::string_view modifiers_name) {
    settings_put_string(settings, key_code_name, std::to_string(keyval));
    settings_put_string(settings, modifiers_name, std::to_string(modifiers));
    settings_save(settings);
}

// A loose parser: it strips braces, splits on commas, then splits each piece at its first colon so
// a value can itself hold colons. `{"undo":"122:4"}` gives undo → 122:4. Pieces without a colon
// and empty names are skipped, and a later duplicate name wins.
ShortcutMap parse_shortcut_map(std::string_view text) {
    ShortcutMap map;
    text = trim_unicode_space(text);
    while (text.starts_with('{')) text.remove_prefix(1);
    while (text.ends_with('}')) text.remove_suffix(1);
    while (true) {
        std::size_t comma = text.find(',');
        std::string_view piece = text.substr(0, comma);
        std::size_t colon = piece.find(':');
        if (colon != std::string_view::npos) {
            std::string_view name = strip_quotes(piece.substr(0, colon));
            std::string_view value = strip_quotes(piece.substr(colon + 1));
            if (!name.empty()) map.insert_or_assign(std::string(name), std::string(value));
        }
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return map;
}

// Writes each entry as "name":"value" with no escaping, in the map's iteration order; the result
// reads back through parse_shortcut_map.
std::string format_shortcut_map(const ShortcutMap& map) {
    std::string out = "{";
    bool first = true;
    for (const auto& [name, value] : map) {
        if (!first) out += ',';
        first = false;
        out += '"';
        out += name;
        out += "\":\"";
        out += value;
        out += '"';
    }
    out += '}';
    return out;
}

// Exactly one byte after lowering, in 0–9 or a–z: "B" passes as "b", while "é" is two bytes and
// fails.
bool is_single_shortcut_char(std::string_view text) {
    std::string lowered = lowercase(text);
    return lowered.size() == 1 &&
           ((lowered[0] >= '0' && lowered[0] <= '9') || (lowered[0] >= 'a' && lowered[0] <= 'z'));
}

// A stored letter is used only when it passes is_single_shortcut_char, and it is returned
// lowercased; otherwise the tool's default letter is used.
std::string tool_shortcut_from_map(AnnotationTool tool, const ShortcutMap& map) {
    auto found = map.find(std::string(annotation_tool_name(tool)));
    if (found != map.end() && is_single_shortcut_char(found->second))
        return lowercase(found->second);
    return std::string(1, default_tool_shortcut(tool));
}

std::string tool_shortcut(const AppSettings& settings, AnnotationTool tool) {
    return tool_shortcut_from_map(tool, read_map(settings, kToolShortcutsKey));
}

// The length check counts UTF-8 characters, not bytes. The tools are tried in kAllAnnotationTools
// order and the first whose effective letter matches wins.
std::optional<AnnotationTool> tool_for_shortcut_key(const AppSettings& settings,
                                                    std::string_view text) {
    std::string lowered = lowercase(text);
    if (g_utf8_strlen(lowered.data(), static_cast<gssize>(lowered.size())) != 1)
        return std::nullopt;
    ShortcutMap map = read_map(settings, kToolShortcutsKey);
    for (AnnotationTool tool : kAllAnnotationTools)
        if (tool_shortcut_from_map(tool, map) == lowered) return tool;
    return std::nullopt;
}

// Text that is not one letter or digit is ignored without a write.
void set_tool_shortcut(const AppSettings& settings, std::string_view text, AnnotationTool tool) {
    std::string letter = lowercase(text);
    if (!is_single_shortcut_char(letter)) return;
    ShortcutMap map = read_map(settings, kToolShortcutsKey);
    std::vector<std::string> current;
    std::vector<std::string> defaults;
    for (AnnotationTool each : kAllAnnotationTools) {
        current.push_back(tool_shortcut_from_map(each, map));
        defaults.emplace_back(1, default_tool_shortcut(each));
    }
    // The target index is the enum value, while moved->first is turned back into a tool through
    // kAllAnnotationTools, so kAllAnnotationTools[i] must have the value i.
    const auto target = static_cast<std::size_t>(tool);
    if (auto moved = displaced_entry(current, defaults, target, letter))
        map[std::string(annotation_tool_name(kAllAnnotationTools[moved->first]))] = moved->second;
    // The target's entry is removed when it is set back to its default, so a default letter leaves
    // no entry.
    if (letter == defaults[target])
        map.erase(std::string(annotation_tool_name(tool)));
    else
        map[std::string(annotation_tool_name(tool))] = letter;
    store_map(settings, kToolShortcutsKey, map);
}

ShortcutPair editor_shortcut(const AppSettings& settings, EditorAction action) {
    return editor_shortcut_from_map(action, read_map(settings, kEditorShortcutsKey));
}

// "122:4" gives {122, 4}, " +122 : 4 " gives the same because parse_u32 trims and accepts '+', and
// "122" gives none.
std::optional<ShortcutPair> parse_editor_shortcut_value(std::string_view text) {
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto keyval = parse_u32(text.substr(0, colon));
    auto modifiers = parse_u32(text.substr(colon + 1));
    if (!keyval || !modifiers) return std::nullopt;
    return ShortcutPair{*keyval, *modifiers};
}

// An action at its default leaves no entry; anything else is stored as "keyval:modifiers".
void put_editor_shortcut_entry(EditorAction action, ShortcutPair pair, ShortcutMap& map) {
    std::string name(editor_action_name(action));
    if (pair == default_editor_shortcut(action))
        map.erase(name);
    else
        map[name] = std::to_string(pair.keyval) + ":" + std::to_string(pair.modifiers);
}

void set_editor_shortcut(const AppSettings& settings, std::uint32_t keyval, std::uint32_t modifiers,
                         EditorAction action) {
    const ShortcutPair pair{keyval, modifiers};
    ShortcutMap map = read_map(settings, kEditorShortcutsKey);
    std::vector<ShortcutPair> current;
    std::vector<ShortcutPair> defaults;
    for (EditorAction each : kAllEditorActions) {
        current.push_back(editor_shortcut_from_map(each, map));
        defaults.push_back(default_editor_shortcut(each));
    }
    // The displaced action also goes through put_editor_shortcut_entry, so its entry is erased
    // when it lands on its own default.
    if (auto moved = displaced_entry(current, defaults, static_cast<std::size_t>(action), pair))
        put_editor_shortcut_entry(kAllEditorActions[moved->first], moved->second, map);
    put_editor_shortcut_entry(action, pair, map);
    store_map(settings, kEditorShortcutsKey, map);
}

AnnotationColor settings_annotation_color(const AppSettings& settings) {
    // An unset or empty colour reads as "#FF3B30". Stored text that parse_color_hex rejects falls
    // back to the fixed colour below.
    std::string text = settings_get_string(settings, "annotationColorHex").value_or("");
    if (text.empty()) text = "#FF3B30";
    if (auto color = parse_color_hex(text)) return *color;
    return AnnotationColor{1.0, 0.231, 0.188, 1.0};
}

// The default branch covers Screen and any value outside the three.
std::string_view format_capture_kind(ShortcutSlot slot) {
    switch (slot) {
        case ShortcutSlot::Region:
            return "Region";
        case ShortcutSlot::Window:
            return "Window";
        default:
            return "Screen";
    }
}

}  // namespace vindara
