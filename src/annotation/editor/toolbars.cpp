/*
 * Builds the editor's two bars: a vertical bar of tool toggles and a horizontal bar of colour and
 * stroke choosers, undo and redo, and output buttons. Handlers get heap bindings that hold only
 * weak references to the CanvasState, the toggle list and the window; GLib frees each binding with
 * its connection. The toggles sit in a shared ToolToggles list, so sync_tool_toggles can show
 * exactly the canvas's tool as active. Hints are recorded with their kind, so
 * refresh_toolbar_hints can re-apply their texts when settings change. The actions are added to a
 * group returned in the toolbar.
 */
#include "annotation/editor/toolbars.h"

#include <array>
#include <string>
#include <utility>

#include "annotation/editor/canvas_text.h"
#include "annotation/editor/canvas_tools.h"
#include "annotation/editor/editor_output.h"
#include "utilities/icons.h"
#include "utilities/l10n.h"

namespace vindara {
namespace {

// This is the bar's order, top to bottom. Crop has an icon in tool_icon_name but no toggle here.
constexpr std::array<AnnotationTool, 9> kBarTools = {
    AnnotationTool::Pen,  AnnotationTool::Arrow, AnnotationTool::Rectangle,
    AnnotationTool::Ellipse, AnnotationTool::Text, AnnotationTool::Blur,
    AnnotationTool::Line, AnnotationTool::Highlight, AnnotationTool::Pixelate};

// What a tool toggle's handler needs. Weak both ways: the toggles must not
// keep the document alive, nor the document the toggles.
struct ToggleBinding {
    std::weak_ptr<CanvasState> state;
    std::weak_ptr<ToolToggles> toggles;
    AnnotationTool tool = AnnotationTool::Pen;
};

void on_tool_toggled(GtkToggleButton* button, gpointer data) {
    // The binding lives until this handler is disconnected.
    const auto* binding = static_cast<const ToggleBinding*>(data);
    std::shared_ptr<CanvasState> state = binding->state.lock();
    if (!state) return;
    const AnnotationTool tool = binding->tool;
    // Turning off the current tool's button turns it back on. That re-enters this handler with the
    // button active, so the tool is chosen again.
    if (gtk_toggle_button_get_active(button)) {
        canvas_choose_tool(*state, tool);
    } else if (state->tool == tool) {
        // A tool is left only by choosing another one.
        gtk_toggle_button_set_active(button, TRUE);
    }
    // Syncing after every toggle turns the previous tool's button off. Each button switched off
    // re-enters this handler, which is why sync_tool_toggles works on a copy.
    if (std::shared_ptr<ToolToggles> toggles = binding->toggles.lock())
        sync_tool_toggles(toggles, state->tool);
}

struct ActionBinding {
    std::weak_ptr<CanvasState> state;
    WeakRef<GtkWindow> window;
    EditorAction action = EditorAction::Undo;
};

void on_action_activate(GSimpleAction*, GVariant*, gpointer data) {
    const auto* binding = static_cast<const ActionBinding*>(data);
    // The document may be gone. Close still works without it, and the other actions check for it.
    std::shared_ptr<CanvasState> state = binding->state.lock();
    switch (binding->action) {
        case EditorAction::Undo:
            if (state) canvas_undo(*state);
            return;
        case EditorAction::Redo:
            if (state) canvas_redo(*state);
            return;
        case EditorAction::Close:
            // Through close-request, which others wait for; never a bare destroy.
            if (GtkWindow* window = binding->window.get()) gtk_window_close(window);
            return;
        case EditorAction::Copy:
        case EditorAction::Save:
        case EditorAction::Share: {
            GtkWindow* window = binding->window.get();
            // The output actions need both the window and the document.
            if (!window || !state) return;
            if (binding->action == EditorAction::Copy) {
                editor_copy_action(*state, window);
            } else if (binding->action == EditorAction::Save) {
                editor_save_action(*state, window);
            } else {
                editor_share_action(*state, window);
            }
            return;
        }
        case EditorAction::Delete:
            return;
    }
}

GObjectPtr<GSimpleAction> add_action(GSimpleActionGroup* group, EditorAction action,
                                     GtkWindow* window, const std::shared_ptr<CanvasState>& state) {
    const std::string name = "editor." + std::string(editor_action_name(action));
    // adopt takes over the new reference. The group takes its own when the action is added, and
    // the caller gets this one.
    auto simple = GObjectPtr<GSimpleAction>::adopt(g_simple_action_new(name.c_str(), nullptr));
    // The binding is freed by the lambda below when the handler is disconnected.
    auto binding = std::make_unique<ActionBinding>(ActionBinding{state, WeakRef(window), action});
    g_signal_connect_data(
        simple.get(), "activate", G_CALLBACK(on_action_activate), binding.release(),
        +[](gpointer p, GClosure*) {
            std::unique_ptr<ActionBinding> owned(static_cast<ActionBinding*>(p));
        },
        GConnectFlags{});
    g_action_map_add_action(G_ACTION_MAP(group), G_ACTION(simple.get()));
    return simple;
}

// A 1x20 vertical rule with 4 units of margin on either side.
GtkWidget* separator() {
    GtkWidget* line = gtk_separator_new(GTK_ORIENTATION_VERTICAL);
    gtk_widget_set_size_request(line, 1, 20);
    gtk_widget_set_margin_start(line, 4);
    gtk_widget_set_margin_end(line, 4);
    return line;
}

// `kind` is one of the two hint constants or an EditorAction cast to uint8_t. The constants are
// tested first.
std::optional<std::string> hint_text_of(std::uint8_t kind, const AppSettings& settings) {
    if (kind == kColorHint) return join_hint_text(tr("editor.style"), std::nullopt);
    if (kind == kStrokeHint) return join_hint_text(tr("editor.strokeWidth"), std::nullopt);
    return editor_action_hint_text(static_cast<EditorAction>(kind), settings);
}

}  // namespace

// The fallback after the switch covers values outside the enum.
const char* tool_icon_name(AnnotationTool tool) {
    switch (tool) {
        case AnnotationTool::Pen: return "draw-freehand-symbolic";
        case AnnotationTool::Arrow: return "draw-arrow-symbolic";
        case AnnotationTool::Rectangle: return "draw-rectangle-symbolic";
        case AnnotationTool::Ellipse: return "draw-ellipse-symbolic";
        case AnnotationTool::Text: return "draw-text-symbolic";
        case AnnotationTool::Blur: return "blur-symbolic";
        case AnnotationTool::Crop: return "transform-crop-symbolic";
        case AnnotationTool::Line: return "draw-line-symbolic";
        case AnnotationTool::Highlight: return "draw-highlight-symbolic";
        case AnnotationTool::Pixelate: return "zoom-pixels-symbolic";
    }
    return "image-missing";
}

void sync_tool_toggles(const std::shared_ptr<ToolToggles>& toggles,
                       std::optional<AnnotationTool> tool) {
    // A null list is ignored.
    if (!toggles) return;
    // A copy: a "toggled" handler may sync the same list again meanwhile.
    const ToolToggles snapshot = *toggles;
    for (const ToolToggle& toggle : snapshot) {
        GtkToggleButton* button = GTK_TOGGLE_BUTTON(toggle.button.get());
        // With no tool, every button is turned off.
        const bool wanted = tool && toggle.tool == *tool;
        // Only buttons whose state differs are set, so "toggled" fires only for them.
        if (static_cast<bool>(gtk_toggle_button_get_active(button)) != wanted)
            gtk_toggle_button_set_active(button, wanted);
    }
}

EditorToolbar build_editor_toolbar(GtkWindow* window, GtkWidget* canvas,
                                   const std::shared_ptr<CanvasState>& state) {
    // The settings pointer must be set.
    const AppSettings& settings = *state->settings;
    EditorToolbar toolbar;
    toolbar.tool_bar = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_widget_add_css_class(toolbar.tool_bar, "vindara-editor-bar");
    // The list is shared so that each toggle's binding can hold a weak reference to it.
    toolbar.tool_toggles = std::make_shared<ToolToggles>();
    for (AnnotationTool tool : kBarTools) {
        GtkWidget* button = gtk_toggle_button_new();
        gtk_widget_add_css_class(button, "vindara-editor-button");
        gtk_widget_set_size_request(button, 30, 30);
        GtkWidget* image =
            gtk_image_new_from_icon_name(themed_or_own_icon(tool_icon_name(tool)).c_str());
        gtk_image_set_pixel_size(GTK_IMAGE(image), 16);
        gtk_button_set_child(GTK_BUTTON(button), image);
        HintPopover hint = build_editor_hint_popover(button, true);
        apply_hint_text(hint, tool_hint_text(tool, settings));
        auto binding = std::make_unique<ToggleBinding>(ToggleBinding{state, toolbar.tool_toggles, tool});
        g_signal_connect_data(button, "toggled", G_CALLBACK(on_tool_toggled), binding.release(),
                              +[](gpointer p, GClosure*) {
                                  std::unique_ptr<ToggleBinding> owned(static_cast<ToggleBinding*>(p));
                              },
                              GConnectFlags{});
        gtk_box_append(GTK_BOX(toolbar.tool_bar), button);
        // The retained reference keeps the button alive while it is in the list.
        toolbar.tool_toggles->push_back({GObjectPtr<GtkWidget>::retain(button), hint, tool});
    }

    toolbar.action_group = GObjectPtr<GSimpleActionGroup>::adopt(g_simple_action_group_new());
    GSimpleActionGroup* group = toolbar.action_group.get();
    toolbar.action_bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
    gtk_widget_add_css_class(toolbar.action_bar, "vindara-editor-bar");

    // Captures the toolbar and settings by reference, so it is only used within this function.
    const auto keep_hint = [&](GtkWidget* button, HintPopover hint, std::uint8_t kind) {
        apply_hint_text(hint, hint_text_of(kind, settings));
        toolbar.action_hints.push_back({GObjectPtr<GtkWidget>::retain(button), hint, kind});
        gtk_box_append(GTK_BOX(toolbar.action_bar), button);
    };
    GtkWidget* colour = build_color_menu_button(canvas, settings);
    keep_hint(colour, build_editor_hint_popover(colour), kColorHint);
    GtkWidget* stroke = build_stroke_width_popover(canvas, settings);
    keep_hint(stroke, build_editor_hint_popover(stroke), kStrokeHint);
    gtk_box_append(GTK_BOX(toolbar.action_bar), separator());

    // The undo and redo actions are kept in the toolbar. Their hints come from
    // build_action_hint_popover and are not recorded in action_hints, so refresh_toolbar_hints
    // leaves them unchanged.
    toolbar.undo_action = add_action(group, EditorAction::Undo, window, state);
    GtkWidget* undo = build_editor_button(EditorAction::Undo, "edit-undo-symbolic");
    build_action_hint_popover(undo, EditorAction::Undo, settings);
    gtk_box_append(GTK_BOX(toolbar.action_bar), undo);
    toolbar.redo_action = add_action(group, EditorAction::Redo, window, state);
    GtkWidget* redo = build_editor_button(EditorAction::Redo, "edit-redo-symbolic");
    build_action_hint_popover(redo, EditorAction::Redo, settings);
    gtk_box_append(GTK_BOX(toolbar.action_bar), redo);
    gtk_box_append(GTK_BOX(toolbar.action_bar), separator());

    const std::pair<EditorAction, const char*> outputs[] = {
        {EditorAction::Copy, "edit-copy-symbolic"},
        {EditorAction::Save, "document-save-symbolic"},
        {EditorAction::Share, "document-send-symbolic"},
        {EditorAction::Close, "window-close-symbolic"}};
    for (const auto& [action, icon_name] : outputs) {
        GtkWidget* button = build_editor_button(action, icon_name);
        // Only the group keeps the output actions.
        add_action(group, action, window, state);
        // The action's value is stored as the hint kind; hint_text_of turns it back into an
        // EditorAction.
        keep_hint(button, build_editor_hint_popover(button), static_cast<std::uint8_t>(action));
    }
    return toolbar;
}

// Recomputes the text for every tool toggle and every recorded action hint from the given
// settings.
void refresh_toolbar_hints(const EditorToolbar& toolbar, const AppSettings& settings) {
    if (toolbar.tool_toggles)
        for (const ToolToggle& toggle : *toolbar.tool_toggles)
            apply_hint_text(toggle.hint, tool_hint_text(toggle.tool, settings));
    for (const ActionHint& hint : toolbar.action_hints)
        apply_hint_text(hint.hint, hint_text_of(hint.kind, settings));
}

}  // namespace vindara
