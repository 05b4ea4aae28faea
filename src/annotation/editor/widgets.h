#pragma once
// The editor's small controls: action buttons, the colour and stroke-width
// menu buttons, and the hint popovers that name a control and its shortcut
// after the pointer has rested on it.

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "settings/shortcut_settings.h"

namespace vindara {

inline constexpr guint kHintDelayMs = 450;

// A hint popover and its label.
struct HintPopover {
    GtkWidget* popover = nullptr;  // owned by its HintState, parented on first hover
    GtkWidget* label = nullptr;
};

// Attaches a hint popover to `widget`, shown above it (to its left for
// `left`) 450 ms after the pointer enters, hidden when it leaves, presses
// or the widget is unrealized.
HintPopover build_editor_hint_popover(GtkWidget* widget, bool left = false);
// Sets a hint's text; no text or an empty one hides the popover.
void apply_hint_text(const HintPopover& hint, const std::optional<std::string>& text);
// The hint text of an editor action: its translated name and its shortcut.
std::optional<std::string> editor_action_hint_text(EditorAction action,
                                                   const AppSettings& settings);
HintPopover build_action_hint_popover(GtkWidget* widget, EditorAction action,
                                      const AppSettings& settings);

// A 30 x 30 button with a 16 px icon bound to "win.editor.<action>".
GtkWidget* build_editor_button(EditorAction action, const char* icon_name);
// The colour menu button; its chooser, made when the button first opens it,
// stores annotationColorHex.
GtkWidget* build_color_menu_button(GtkWidget* canvas, const AppSettings& settings);
// The stroke-width menu button; its scale stores annotationStrokeWidth.
GtkWidget* build_stroke_width_popover(GtkWidget* canvas, const AppSettings& settings);

// The clock the hint popovers wait on. Tests put their own in its place so
// that "not before 450 ms" and "after 450 ms" need no real waiting: a
// scheduler returns a token whose release cancels the timer.
using HintTimerToken = std::shared_ptr<void>;
using HintScheduler = std::function<HintTimerToken(guint delay_ms, std::function<void()> fire)>;
// An empty scheduler restores the main-loop timeouts.
void set_hint_scheduler_for_testing(HintScheduler scheduler);

}  // namespace vindara
