/*
 * Turns an editor key press into a decision. match_editor_shortcut checks the key against the
 * stored editor shortcuts. canvas_handle_key carries out undo, redo, delete of the selection and
 * tool letters itself. route_editor_key gives the key to the open text edit first, then to the
 * canvas, and maps the remaining actions to an outcome for the window. The hint helpers build
 * tooltip text from a translated tool name and its shortcut letter.
 */
#include "annotation/editor/canvas_tools.h"

#include <cctype>
#include <string_view>

#include "annotation/editor/canvas_text.h"
#include "utilities/l10n.h"
#include "utilities/text.h"

namespace vindara {
namespace {

constexpr std::uint32_t kShortcutMask = ShortcutModifiers::All;

}  // namespace

std::optional<EditorAction> match_editor_shortcut(std::uint32_t keyval, std::uint32_t modifiers,
                                                  const AppSettings& settings) {
    // Upper-case letter keyvals are folded to lower case before they are compared with the stored
    // keyvals.
    if (keyval >= 'A' && keyval <= 'Z') keyval += 'a' - 'A';
    const std::uint32_t held = modifiers & kShortcutMask;
    for (EditorAction action : kAllEditorActions) {
        const ShortcutPair pair = editor_shortcut(settings, action);
        // The modifiers must match exactly within the mask, and the first action in
        // kAllEditorActions that matches wins. Under the same modifiers, keypad Enter also means
        // Share and the Delete key also means Delete.
        if ((pair.modifiers & kShortcutMask) != held) continue;
        if (pair.keyval == keyval) return action;
        if (action == EditorAction::Share && keyval == keys::KP_Enter) return action;
        if (action == EditorAction::Delete && keyval == keys::Delete) return action;
    }
    return std::nullopt;
}

bool canvas_handle_key(CanvasState& state, std::uint32_t keyval, std::uint32_t modifiers) {
    // While text is being typed, the canvas shortcuts are off so that letters go into the text.
    if (state.text_edit) return false;
    const std::optional<EditorAction> action =
        match_editor_shortcut(keyval, modifiers, *state.settings);
    if (action == EditorAction::Undo) {
        canvas_undo(state);
        return true;
    }
    if (action == EditorAction::Redo) {
        canvas_redo(state);
        return true;
    }
    if (action == EditorAction::Delete) {
        if (delete_selected_annotation(state.session)) {
            call_redraw(state);
            return true;
        }
    } else if (action) {
        // Every other matched action is left for route_editor_key to map to an outcome.
        return false;
    }
    if (modifiers & (ShortcutModifiers::Control | ShortcutModifiers::Super)) return false;
    // Tool shortcuts are single printable ASCII characters, so only keyvals 32 to 126 without
    // Control or Super are looked up.
    if (keyval < 32 || keyval > 126) return false;
    const char typed = static_cast<char>(keyval);
    const std::optional<AnnotationTool> tool =
        tool_for_shortcut_key(*state.settings, std::string_view(&typed, 1));
    if (!tool) return false;
    state.tool = *tool;
    call_redraw(state);
    return true;
}

EditorKeyOutcome route_editor_key(CanvasState& state, std::uint32_t keyval,
                                  std::uint32_t modifiers) {
    if (state.text_edit) return EditorKeyOutcome::ToText;
    if (canvas_handle_key(state, keyval, modifiers)) return EditorKeyOutcome::Handled;
    switch (match_editor_shortcut(keyval, modifiers & kShortcutMask, *state.settings)
                .value_or(static_cast<EditorAction>(255))) {
        case EditorAction::Copy:
            return EditorKeyOutcome::Copy;
        case EditorAction::Save:
            return EditorKeyOutcome::Save;
        case EditorAction::Share:
            return EditorKeyOutcome::Share;
        case EditorAction::Close:
            // The close key first drops a pending crop, and only a later press closes the window.
            if (state.session.pending_crop) {
                state.session.pending_crop.reset();
                return EditorKeyOutcome::ClearCrop;
            }
            return EditorKeyOutcome::Close;
        case EditorAction::Delete:
            // Delete arrives here only when canvas_handle_key did not use it, so the key is
            // consumed with nothing to do.
            return EditorKeyOutcome::Consumed;
        default:
            return EditorKeyOutcome::NotHandled;
    }
}

std::optional<std::string> join_hint_text(std::optional<std::string> name,
                                          std::optional<std::string> shortcut) {
    const std::string_view n = name ? trim_unicode_space(*name) : std::string_view();
    const std::string_view s = shortcut ? trim_unicode_space(*shortcut) : std::string_view();
    // For example, name " Pen " and shortcut "P" give "Pen - P"; a side that is empty or only
    // white space is dropped.
    if (!n.empty() && !s.empty()) return std::string(n) + " - " + std::string(s);
    if (!n.empty()) return std::string(n);
    if (!s.empty()) return std::string(s);
    return std::nullopt;
}

std::optional<std::string> tool_hint_text(AnnotationTool tool, const AppSettings& settings) {
    std::string letter = tool_shortcut(settings, tool);
    for (char& c : letter) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return join_hint_text(tr("editor.tool." + std::string(annotation_tool_name(tool))), letter);
}

}  // namespace vindara
