#pragma once
// The keyboard shortcuts kept in the settings: the three capture shortcuts,
// one letter per annotation tool and one key with modifiers per editor
// command. The setters keep letters and editor shortcuts unique by moving the
// entry that held the new value.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "settings/annotation_types.h"
#include "settings/app_settings.h"

namespace vindara {

enum class ShortcutSlot : std::uint8_t { Region = 0, Window = 1, Screen = 2 };

// "Region", "Window" or "Screen", as the agent's lines name a slot.
std::string_view format_capture_kind(ShortcutSlot slot);

// GDK modifier bits as they are stored.
struct ShortcutModifiers {
    static constexpr std::uint32_t Shift = 0x1;
    static constexpr std::uint32_t Control = 0x4;
    static constexpr std::uint32_t Alt = 0x8;
    static constexpr std::uint32_t Super = 0x4000000;
    static constexpr std::uint32_t All = Shift | Control | Alt | Super;
};

// A GDK keyval with a ShortcutModifiers mask.
struct ShortcutPair {
    std::uint32_t keyval = 0;
    std::uint32_t modifiers = 0;
    bool operator==(const ShortcutPair&) const = default;
};

enum class EditorAction : std::uint8_t {
    Undo = 0,
    Redo = 1,
    Copy = 2,
    Save = 3,
    Share = 4,
    Delete = 5,
    Close = 6,
};

inline constexpr std::array<EditorAction, 7> kAllEditorActions = {
    EditorAction::Undo,  EditorAction::Redo,   EditorAction::Copy, EditorAction::Save,
    EditorAction::Share, EditorAction::Delete, EditorAction::Close};

// "undo", "redo", "copy", "save", "share", "delete", "close": the entry name in
// editorShortcuts, and the stem of the editor's action and text names.
std::string_view editor_action_name(EditorAction action);
ShortcutPair default_editor_shortcut(EditorAction action);
// p, a, r, o, t, b, c, l, h, m in tool order.
char default_tool_shortcut(AnnotationTool tool);

// ---- Capture shortcuts ------------------------------------------------------

struct CaptureShortcutKeys {
    std::string_view key_code;
    std::string_view modifiers;
};
// The two settings keys of a slot ("captureKeyCode" and "captureModifiers" ...).
CaptureShortcutKeys capture_shortcut_keys(ShortcutSlot slot);

// The slot's pair, each value held to 0..4294967295; 0 when absent or
// unparsable.
ShortcutPair capture_shortcut_pair(const AppSettings& settings, ShortcutSlot slot);
// Stores both values in decimal and saves once. The modifiers are not checked:
// the recorders decide what may be recorded.
void set_capture_shortcut(const AppSettings& settings, std::uint32_t keyval,
                          std::uint32_t modifiers, std::string_view key_code_name,
                          std::string_view modifiers_name);

// ---- The map text -------------------------------------------------------------

// Entry name to value, as held in toolShortcuts and editorShortcuts.
using ShortcutMap = std::map<std::string, std::string>;

// Reads {"name":"value",...}, also with white space around names, colons and
// values. Pieces without ":" and empty names are skipped; a repeated name
// keeps its last value.
ShortcutMap parse_shortcut_map(std::string_view text);
// {"name":"value",...} without spaces or escaping.
std::string format_shortcut_map(const ShortcutMap& map);

// ---- Tool letters ---------------------------------------------------------------

// True when the text, lower-cased, is exactly one ASCII letter a-z or digit 0-9.
bool is_single_shortcut_char(std::string_view text);
// The tool's letter in the map when it is a single letter or digit (lower-cased),
// else its default letter.
std::string tool_shortcut_from_map(AnnotationTool tool, const ShortcutMap& map);
// The tool's letter, reading toolShortcuts afresh.
std::string tool_shortcut(const AppSettings& settings, AnnotationTool tool);
// The tool whose letter a typed key's text is (compared in lower case).
std::optional<AnnotationTool> tool_for_shortcut_key(const AppSettings& settings,
                                                    std::string_view text);
// Gives the tool the typed letter and saves; does nothing for text that is not
// one letter or digit. The tool that held the letter gets the target's previous
// letter when the letter was its default, else its own default unless a third
// tool holds that, in which case it too takes the target's previous letter.
void set_tool_shortcut(const AppSettings& settings, std::string_view text, AnnotationTool tool);

// ---- Editor shortcuts -------------------------------------------------------------

// The action's pair, reading editorShortcuts afresh; its default when absent
// or unparsable.
ShortcutPair editor_shortcut(const AppSettings& settings, EditorAction action);
// "keyval:modifiers" in decimal, each optionally with one "+" and white space
// around; none otherwise (a second ":" included).
std::optional<ShortcutPair> parse_editor_shortcut_value(std::string_view text);
// Removes the action's entry for its default pair, else sets it to "keyval:modifiers".
void put_editor_shortcut_entry(EditorAction action, ShortcutPair pair, ShortcutMap& map);
// Gives the action the pair and saves, keeping pairs unique by the same rule
// as set_tool_shortcut.
void set_editor_shortcut(const AppSettings& settings, std::uint32_t keyval, std::uint32_t modifiers,
                         EditorAction action);

// ---- Annotation colour ---------------------------------------------------------

// The colour for new annotations: annotationColorHex, "#FF3B30" when absent
// or empty, and (1.0, 0.231, 0.188, 1.0) when the text does not parse.
AnnotationColor settings_annotation_color(const AppSettings& settings);

}  // namespace vindara
