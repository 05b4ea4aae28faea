/*
 * Builds the editor's small controls and the hover hints that name them. Each hint keeps a
 * HintState as object data on the widget it describes, so the state is freed when that widget is
 * finalized; a motion controller, a capture-phase click gesture and an unrealize handler drive one
 * timer token that shows the popover after kHintDelayMs and hides it on leave, press or unrealize.
 * Timers come from a replaceable scheduler that defaults to main-loop timeouts. The colour and
 * stroke menu buttons each carry a ControlData record that writes settings and redraws the canvas
 * through a weak reference.
 */
#include "annotation/editor/widgets.h"

#include <cmath>
#include <cstdlib>
#include <utility>

#include "annotation/editor/canvas.h"
#include "annotation/editor/canvas_tools.h"
#include "hotkey/key_labels.h"
#include "utilities/glib_ptr.h"
#include "utilities/icons.h"
#include "utilities/l10n.h"

namespace vindara {
namespace {

// A function-local static, built on first use; it stays empty, and so falls through to main-loop
// timeouts, until a test sets one.
HintScheduler& hint_scheduler() {
    static HintScheduler scheduler;
    return scheduler;
}

// Without a test scheduler the main-loop timeout runs once, because its callback returns false;
// the SourceHandle lives as long as the last copy of the token.
HintTimerToken schedule_hint(guint delay_ms, std::function<void()> fire) {
    if (hint_scheduler()) return hint_scheduler()(delay_ms, std::move(fire));
    return std::make_shared<SourceHandle>(add_timeout(delay_ms, [fire = std::move(fire)] {
        fire();
        return false;
    }));
}

// One per hint popover, owned by the widget it describes.
struct HintState {
    GObjectPtr<GtkWidget> popover;
    GtkWidget* widget = nullptr;  // the owner; this state dies with it
    // The token of the timer waiting to show the popover; empty when no show is pending.
    HintTimerToken pending;

    // The pending show is dropped before the popdown, so a timer can never pop the hint back up
    // after it has been hidden.
    void hide() {
        // Dropping the token removes a timer that has not fired yet.
        pending.reset();
        if (popover) gtk_popover_popdown(GTK_POPOVER(popover.get()));
    }
};

// The object-data key under which the widget owns its HintState.
constexpr const char* kHintKey = "vindara-editor-hint";

// The popover is parented lazily on first entry. Assigning a new token drops any earlier one, so
// repeated enters restart the 450 ms wait rather than stacking timers.
void on_enter(GtkEventControllerMotion*, double, double, gpointer data) {
    auto* hint = static_cast<HintState*>(data);
    if (!hint->widget || !hint->popover) return;
    if (!gtk_widget_get_parent(hint->popover.get()))
        gtk_widget_set_parent(hint->popover.get(), hint->widget);
    hint->pending = schedule_hint(kHintDelayMs, [hint] {
        // The token goes with this call's end; keep it alive until then.
        HintTimerToken firing = std::move(hint->pending);
        // The parent is checked again because unrealize or the state's destroy notify may have
        // unparented the popover while the timer waited.
        if (hint->popover && gtk_widget_get_parent(hint->popover.get()))
            gtk_popover_popup(GTK_POPOVER(hint->popover.get()));
    });
}

void on_leave(GtkEventControllerMotion*, gpointer data) {
    static_cast<HintState*>(data)->hide();
}

// Any press on the widget hides the hint, even one that starts a click the widget acts on.
void on_press(GtkGestureClick*, int, double, double, gpointer data) {
    static_cast<HintState*>(data)->hide();
}

// The popover is unparented along with its owner's surface; the next enter parents it again.
void on_unrealize(GtkWidget*, gpointer data) {
    auto* hint = static_cast<HintState*>(data);
    hint->hide();
    if (hint->popover && gtk_widget_get_parent(hint->popover.get()))
        gtk_widget_unparent(hint->popover.get());
}

// The name goes through themed_or_own_icon; every icon is drawn at a fixed 16 px.
GtkWidget* icon(const char* name) {
    GtkWidget* image = gtk_image_new_from_icon_name(themed_or_own_icon(name).c_str());
    gtk_image_set_pixel_size(GTK_IMAGE(image), 16);
    return image;
}

// Styled and sized like build_editor_button; the arrow is hidden so only the icon shows.
GtkWidget* menu_button(const char* icon_name) {
    GtkWidget* button = gtk_menu_button_new();
    gtk_widget_add_css_class(button, "vindara-editor-button");
    gtk_widget_set_size_request(button, 30, 30);
    gtk_menu_button_set_child(GTK_MENU_BUTTON(button), icon(icon_name));
    gtk_menu_button_set_always_show_arrow(GTK_MENU_BUTTON(button), FALSE);
    return button;
}

// One per menu button. The canvas is held weakly, so a button that outlives the canvas only skips
// the redraw; value_label is set only by the stroke-width button.
struct ControlData {
    WeakRef<GtkWidget> canvas;
    AppSettings settings;
    GtkWidget* value_label = nullptr;
};

// The button owns the record: its destroy notify wraps the pointer in a unique_ptr again and
// deletes it. The raw pointer returned stays valid for the button's lifetime, which is what the
// signal handlers rely on.
ControlData* attach_control_data(GtkWidget* owner, GtkWidget* canvas, const AppSettings& settings) {
    auto data = std::make_unique<ControlData>(ControlData{WeakRef(canvas), settings, nullptr});
    ControlData* raw = data.get();
    g_object_set_data_full(
        G_OBJECT(owner), "vindara-editor-control", data.release(),
        [](gpointer p) { std::unique_ptr<ControlData> owned(static_cast<ControlData*>(p)); });
    return raw;
}

// Each rgba change is written as hex and saved at once, then the canvas is redrawn; GdkRGBA's
// float channels widen to AnnotationColor's.
void on_color_chosen(GObject* object, GParamSpec*, gpointer p) {
    auto* control = static_cast<ControlData*>(p);
    GdkRGBA chosen{};
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(object), &chosen);
    G_GNUC_END_IGNORE_DEPRECATIONS
    const AnnotationColor color{chosen.red, chosen.green, chosen.blue, chosen.alpha};
    settings_put_string(control->settings, "annotationColorHex", format_color_hex(color));
    settings_save(control->settings);
    if (GtkWidget* canvas = control->canvas.get()) gtk_widget_queue_draw(canvas);
}

GtkWidget* build_color_popover(ControlData& data) {
    GtkWidget* popover = gtk_popover_new();
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* chooser = gtk_color_chooser_widget_new();
    gtk_color_chooser_set_use_alpha(GTK_COLOR_CHOOSER(chooser), TRUE);
    g_object_set(chooser, "show-editor", FALSE, nullptr);
    const AnnotationColor current = settings_annotation_color(data.settings);
    const GdkRGBA rgba{static_cast<float>(current.red), static_cast<float>(current.green),
                       static_cast<float>(current.blue), static_cast<float>(current.alpha)};
    gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(chooser), &rgba);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_signal_connect(chooser, "notify::rgba", G_CALLBACK(on_color_chosen), &data);
    gtk_popover_set_child(GTK_POPOVER(popover), chooser);
    return popover;
}

// The width is rounded to a whole number: 14.6 gives "15 px", 2.5 gives "3 px".
std::string stroke_label(double value) {
    return std::to_string(static_cast<long long>(std::round(value))) + " px";
}

}  // namespace

// Only hints scheduled after this call use the new scheduler.
void set_hint_scheduler_for_testing(HintScheduler scheduler) {
    hint_scheduler() = std::move(scheduler);
}

HintPopover build_editor_hint_popover(GtkWidget* widget, bool left) {
    auto state = std::make_unique<HintState>();
    // Sunk: the state owns the popover whether or not it has a parent.
    state->popover = GObjectPtr<GtkWidget>::adopt(gtk_popover_new());
    GtkWidget* popover = state->popover.get();
    gtk_widget_add_css_class(popover, "vindara-editor-hint");
    // Neither focusable nor targetable, and not closed by outside clicks: the hint never takes
    // focus or the pointer, and only leave, press or unrealize hide it.
    gtk_popover_set_position(GTK_POPOVER(popover), left ? GTK_POS_LEFT : GTK_POS_TOP);
    gtk_popover_set_has_arrow(GTK_POPOVER(popover), FALSE);
    gtk_popover_set_autohide(GTK_POPOVER(popover), FALSE);
    gtk_widget_set_focusable(popover, FALSE);
    gtk_widget_set_can_target(popover, FALSE);
    GtkWidget* label = gtk_label_new("");
    gtk_popover_set_child(GTK_POPOVER(popover), label);
    state->widget = widget;

    HintState* raw = state.get();
    // Runs when the widget is finalized: the pending timer is dropped first so its callback cannot
    // fire on the freed state, then the popover is unparented.
    g_object_set_data_full(G_OBJECT(widget), kHintKey, state.release(), [](gpointer p) {
        std::unique_ptr<HintState> owned(static_cast<HintState*>(p));
        owned->pending.reset();
        owned->widget = nullptr;
        if (owned->popover && gtk_widget_get_parent(owned->popover.get()))
            gtk_widget_unparent(owned->popover.get());
    });

    GtkEventController* motion = gtk_event_controller_motion_new();
    g_signal_connect(motion, "enter", G_CALLBACK(on_enter), raw);
    g_signal_connect(motion, "leave", G_CALLBACK(on_leave), raw);
    gtk_widget_add_controller(widget, motion);
    GtkGesture* click = gtk_gesture_click_new();
    // Capture phase lets the press hide the hint before the widget itself handles the click.
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(click), GTK_PHASE_CAPTURE);
    g_signal_connect(click, "pressed", G_CALLBACK(on_press), raw);
    gtk_widget_add_controller(widget, GTK_EVENT_CONTROLLER(click));
    g_signal_connect(widget, "unrealize", G_CALLBACK(on_unrealize), raw);
    // Both pointers are borrowed: the state keeps the popover alive, and the label belongs to the
    // popover.
    return {popover, label};
}

// Non-empty text only replaces the label and does not show the popover; otherwise the popover is
// popped down before the label is cleared.
void apply_hint_text(const HintPopover& hint, const std::optional<std::string>& text) {
    if (text && !text->empty()) {
        gtk_label_set_text(GTK_LABEL(hint.label), text->c_str());
        return;
    }
    gtk_popover_popdown(GTK_POPOVER(hint.popover));
    gtk_label_set_text(GTK_LABEL(hint.label), "");
}

std::optional<std::string> editor_action_hint_text(EditorAction action,
                                                   const AppSettings& settings) {
    // Indexed by EditorAction's numeric value, so the order must follow the enum's codes 0 to 6:
    // code 2 picks the copy key.
    static constexpr const char* kNameKeys[] = {
        "help.shortcuts.editor.undo",         "help.shortcuts.editor.redo",
        "help.shortcuts.editor.copy",         "help.shortcuts.editor.save",
        "help.shortcuts.editor.share",        "help.shortcuts.editor.delete",
        "help.shortcuts.editor.closeOrCancel"};
    const ShortcutPair pair = editor_shortcut(settings, action);
    return join_hint_text(tr(kNameKeys[static_cast<std::size_t>(action)]),
                          format_shortcut_label(pair.keyval, pair.modifiers));
}

HintPopover build_action_hint_popover(GtkWidget* widget, EditorAction action,
                                      const AppSettings& settings) {
    HintPopover hint = build_editor_hint_popover(widget);
    apply_hint_text(hint, editor_action_hint_text(action, settings));
    return hint;
}

GtkWidget* build_editor_button(EditorAction action, const char* icon_name) {
    GtkWidget* button = gtk_button_new();
    gtk_widget_add_css_class(button, "vindara-editor-button");
    gtk_widget_set_size_request(button, 30, 30);
    gtk_button_set_child(GTK_BUTTON(button), icon(icon_name));
    // The "win." prefix resolves against the action group the editor window inserts under that
    // name.
    const std::string name = "win.editor." + std::string(editor_action_name(action));
    gtk_actionable_set_action_name(GTK_ACTIONABLE(button), name.c_str());
    return button;
}

GtkWidget* build_color_menu_button(GtkWidget* canvas, const AppSettings& settings) {
    GtkWidget* button = menu_button("color-management-symbolic");
    ControlData* data = attach_control_data(button, canvas, settings);
    // GTK's colour chooser is costly to make (its palette, its picker's bus
    // questions) and most editors never open it: it is made when the button
    // first opens its popover, showing the colour stored by then.
    gtk_menu_button_set_create_popup_func(
        GTK_MENU_BUTTON(button),
        +[](GtkMenuButton* menu, gpointer p) {
            // The popup func runs on every open; once a popover exists it returns at once, so the
            // chooser is built a single time.
            if (gtk_menu_button_get_popover(menu)) return;
            gtk_menu_button_set_popover(menu, build_color_popover(*static_cast<ControlData*>(p)));
        },
        data, nullptr);
    return button;
}

GtkWidget* build_stroke_width_popover(GtkWidget* canvas, const AppSettings& settings) {
    GtkWidget* button = menu_button("transform-affect-stroke-symbolic");
    ControlData* data = attach_control_data(button, canvas, settings);
    GtkWidget* popover = gtk_popover_new();
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    gtk_widget_add_css_class(box, "vindara-editor-popover");
    // The scale moves from 2 to 60 px in steps of 1.
    GtkWidget* scale = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 2, 60, 1);
    gtk_widget_set_size_request(scale, 160, -1);
    gtk_scale_set_draw_value(GTK_SCALE(scale), FALSE);
    // The stored number as it is, even beyond the scale's range, so the
    // label tells the truth until the scale is moved.
    double stored = 15;
    // The stored text is used only if all of it parses and is positive and finite: "12.5" gives
    // 12.5, while "12px" (end stops at 'p'), "0" or "-3" keep 15.
    if (auto text = settings_get_string(settings, "annotationStrokeWidth")) {
        char* end = nullptr;
        const double parsed = std::strtod(text->c_str(), &end);
        if (end != text->c_str() && *end == '\0' && parsed > 0 && std::isfinite(parsed))
            stored = parsed;
    }
    // The scale clamps a stored 80 to 60 while the label still reads "80 px". It is set before
    // "value-changed" is connected, so building the button writes nothing to the settings.
    gtk_range_set_value(GTK_RANGE(scale), stored);
    GtkWidget* value = gtk_label_new(stroke_label(stored).c_str());
    gtk_widget_add_css_class(value, "vindara-editor-value");
    data->value_label = value;
    // Each move of the scale stores the width, renews the label and redraws the canvas.
    g_signal_connect(scale, "value-changed", G_CALLBACK(+[](GtkRange* range, gpointer p) {
                         auto* control = static_cast<ControlData*>(p);
                         const double width = gtk_range_get_value(range);
                         set_annotation_stroke_width(control->settings, width);
                         gtk_label_set_text(GTK_LABEL(control->value_label),
                                            stroke_label(width).c_str());
                         if (GtkWidget* canvas = control->canvas.get())
                             gtk_widget_queue_draw(canvas);
                     }),
                     data);
    gtk_box_append(GTK_BOX(box), scale);
    gtk_box_append(GTK_BOX(box), value);
    gtk_popover_set_child(GTK_POPOVER(popover), box);
    gtk_menu_button_set_popover(GTK_MENU_BUTTON(button), popover);
    return button;
}

}  // namespace vindara
