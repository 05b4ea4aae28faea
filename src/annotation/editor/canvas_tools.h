#pragma once
// Keys in the editor: the editor shortcuts (undo, redo, copy, save, share,
// delete, close), the one-letter tool shortcuts, and which of them a key
// press means while the editor is open. Plain decisions; the window's key
// controller carries them out.

#include <cstdint>
#include <optional>
#include <string>

#include "annotation/editor/canvas_drag.h"
#include "settings/shortcut_settings.h"

namespace vindara {

// The key values the editor tests for (GDK's, which are the X keysyms).
namespace keys {
inline constexpr std::uint32_t BackSpace = 0xff08;
inline constexpr std::uint32_t Tab = 0xff09;
inline constexpr std::uint32_t Return = 0xff0d;
inline constexpr std::uint32_t Escape = 0xff1b;
inline constexpr std::uint32_t Home = 0xff50;
inline constexpr std::uint32_t Left = 0xff51;
inline constexpr std::uint32_t Right = 0xff53;
inline constexpr std::uint32_t End = 0xff57;
inline constexpr std::uint32_t KP_Enter = 0xff8d;
inline constexpr std::uint32_t KP_Left = 0xff96;
inline constexpr std::uint32_t KP_Right = 0xff98;
inline constexpr std::uint32_t Delete = 0xffff;
inline constexpr std::uint32_t c = 'c';
inline constexpr std::uint32_t v = 'v';
inline constexpr std::uint32_t x = 'x';
}  // namespace keys

// The editor action a key press means, by the stored editor shortcuts.
std::optional<EditorAction> match_editor_shortcut(std::uint32_t keyval, std::uint32_t modifiers,
                                                  const AppSettings& settings);

// The canvas's own keys (when nothing is typed): undo, redo, delete of the
// selection, and a tool letter. True when the key was used.
bool canvas_handle_key(CanvasState& state, std::uint32_t keyval, std::uint32_t modifiers);

// What a key press on the editor window comes to.
enum class EditorKeyOutcome : std::uint8_t {
    ToText,      // text is being typed: the key goes on to the canvas
    Handled,     // the canvas used it; redraw
    Copy,        // activate the window's copy action
    Save,
    Share,
    ClearCrop,   // the close key with a crop pending: the crop goes
    Close,       // close the window
    Consumed,    // used, nothing to do (delete with nothing selected)
    NotHandled,
};
// Routes a key press on the editor window, changing the canvas state for
// the keys the canvas handles itself. `modifiers` is GDK's modifier state.
EditorKeyOutcome route_editor_key(CanvasState& state, std::uint32_t keyval,
                                  std::uint32_t modifiers);

// A hint: the trimmed name and shortcut joined by " - ", either alone when
// the other is empty, none when both are.
std::optional<std::string> join_hint_text(std::optional<std::string> name,
                                          std::optional<std::string> shortcut);

// "Pen - P": the tool's translated name and its letter in upper case.
std::optional<std::string> tool_hint_text(AnnotationTool tool, const AppSettings& settings);

}  // namespace vindara
