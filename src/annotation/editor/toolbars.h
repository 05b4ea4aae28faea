#pragma once
// The editor's two floating bars: the tool bar (one toggle per drawing tool)
// and the action bar (colour, stroke width, undo, redo, copy, save, share,
// close), with the window actions the buttons and shortcuts activate.

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "annotation/editor/canvas_drag.h"
#include "annotation/editor/widgets.h"
#include "utilities/glib_ptr.h"

namespace vindara {

struct ToolToggle {
    GObjectPtr<GtkWidget> button;
    HintPopover hint;
    AnnotationTool tool = AnnotationTool::Pen;
};
using ToolToggles = std::vector<ToolToggle>;

// The kind of an action hint: an EditorAction code 0-6, or these two.
inline constexpr std::uint8_t kColorHint = 7;
inline constexpr std::uint8_t kStrokeHint = 8;

struct ActionHint {
    GObjectPtr<GtkWidget> button;
    HintPopover hint;
    std::uint8_t kind = 0;
};

struct EditorToolbar {
    std::vector<ActionHint> action_hints;  // colour, stroke, copy, save, share, close
    GtkWidget* tool_bar = nullptr;
    GtkWidget* action_bar = nullptr;
    std::shared_ptr<ToolToggles> tool_toggles;
    GObjectPtr<GSimpleActionGroup> action_group;
    GObjectPtr<GSimpleAction> undo_action;
    GObjectPtr<GSimpleAction> redo_action;
};

EditorToolbar build_editor_toolbar(GtkWindow* window, GtkWidget* canvas,
                                   const std::shared_ptr<CanvasState>& state);

// Makes the toggles show `tool`: only toggles whose state differs change,
// and each change runs its "toggled" handler.
void sync_tool_toggles(const std::shared_ptr<ToolToggles>& toggles,
                       std::optional<AnnotationTool> tool);

// Renews the hint texts after a language or shortcut change (not undo and
// redo, whose hints keep the text they were built with).
void refresh_toolbar_hints(const EditorToolbar& toolbar, const AppSettings& settings);

// The icon a tool's toggle shows.
const char* tool_icon_name(AnnotationTool tool);

}  // namespace vindara
