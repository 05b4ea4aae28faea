/*
 * Turns a GTK button into a shortcut recorder: a shared RecorderState hangs on the button, a
 * capture-phase key controller feeds each press to the rules in recorders.h, and the verdict
 * stores the shortcut, refuses it or cancels. The shared slots in recorders.cpp let only one
 * recorder run at a time; callbacks left there hold only a weak pointer to the state. Capture
 * recorders also take global shortcut presses through a sink, because the desktop may grab those
 * keys before the button sees them. On map, the label width is fixed to the widest of its texts.
 */
#include "settings/recorder_buttons.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "hotkey/key_labels.h"
#include "hotkey/key_lookup.h"
#include "settings/recorders.h"
#include "settings/settings_ui.h"
#include "utilities/glib_ptr.h"
#include "utilities/l10n.h"

namespace vindara {
namespace {

// Chooses which settings call reads and writes the shortcut, and which of slot, tool and action
// below applies.
enum class RecorderKind : std::uint8_t { Capture, Tool, Editor };

struct RecorderState {
    RecorderKind kind = RecorderKind::Capture;
    GtkButton* button = nullptr;  // owns this state
    AppSettings settings;
    ShortcutSlot slot = ShortcutSlot::Region;
    AnnotationTool tool = AnnotationTool::Pen;
    EditorAction action = EditorAction::Undo;
    // May be null; when set, idle_label copies the displayed shortcut into it so the page reads
    // what the button shows.
    ShownPair shown_pair;
    ShownLetter shown_letter;
    std::function<void()> refresh;
    std::vector<std::string> alternative_texts;
    bool recording = false;
    // Source handles for the deferred focus grab and the refusal hint timeout; their callbacks
    // reach this state through a raw pointer.
    SourceHandle focus_later;
    SourceHandle restore_hint;

    RecorderState() = default;
    RecorderState(const RecorderState&) = delete;
    RecorderState& operator=(const RecorderState&) = delete;
    ~RecorderState() {
        // A recorder that goes while it records must not leave the shared
        // slots recording: every capture shortcut would be swallowed.
        if (recording) clear_recorder_slots();
    }
};

using RecorderHandle = std::shared_ptr<RecorderState>;
constexpr const char* kRecorderKey = "vindara-recorder";

// Reads the stored shortcut fresh from the settings each time, so a swap made by another recorder
// shows up on the next relabel.
std::string idle_label(RecorderState& state) {
    switch (state.kind) {
        case RecorderKind::Capture: {
            ShortcutPair pair = capture_shortcut_pair(state.settings, state.slot);
            if (state.shown_pair) *state.shown_pair = pair;
            return capture_recorder_label(pair);
        }
        case RecorderKind::Tool: {
            std::string letter = tool_shortcut(state.settings, state.tool);
            if (state.shown_letter) *state.shown_letter = letter;
            return tool_recorder_label(letter);
        }
        case RecorderKind::Editor: {
            ShortcutPair pair = editor_shortcut(state.settings, state.action);
            if (state.shown_pair) *state.shown_pair = pair;
            return format_shortcut_label(pair.keyval, pair.modifiers);
        }
    }
    // Only reached for a kind value outside the enumerators.
    return {};
}

void show_idle_label(RecorderState& state) {
    set_button_label(state.button, idle_label(state));
}

// Drops keyboard focus that start_recording grabbed, once a recording ends.
void clear_window_focus(GtkButton* button) {
    GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(button));
    if (root && GTK_IS_WINDOW(root)) gtk_window_set_focus(GTK_WINDOW(root), nullptr);
}

// Clears the shared slots without running their cancel callback, which would relabel this button.
void stop_recording(RecorderState& state) {
    state.recording = false;
    clear_recorder_slots();
}

// Escape.
void cancel_recording(RecorderState& state) {
    stop_recording(state);
    show_idle_label(state);
    clear_window_focus(state.button);
}

// Shows the short refusal text and the long hint as tooltip for kRefusalHintMs (1500 ms), then
// restores the record tooltip. The stored label comes back only if the user has not started
// recording again meanwhile.
void refuse_recorded_shortcut(RecorderState& state) {
    stop_recording(state);
    set_button_label(state.button, tr("settings.shortcut.hint.short"));
    gtk_widget_set_tooltip_text(GTK_WIDGET(state.button), tr("settings.shortcut.hint").c_str());
    RecorderState* raw = &state;
    state.restore_hint = add_timeout(kRefusalHintMs, [raw] {
        gtk_widget_set_tooltip_text(GTK_WIDGET(raw->button),
                                    tr("settings.shortcut.recordHint").c_str());
        if (!raw->recording) {
            show_idle_label(*raw);
            clear_window_focus(raw->button);
        }
        return false;
    });
}

// With three slots, yields the pairs of the two slots that are not this recorder's, for the
// duplicate check.
std::vector<ShortcutPair> other_capture_pairs(const RecorderState& state) {
    std::vector<ShortcutPair> others;
    for (ShortcutSlot slot : {ShortcutSlot::Region, ShortcutSlot::Window, ShortcutSlot::Screen})
        if (slot != state.slot) others.push_back(capture_shortcut_pair(state.settings, slot));
    return others;
}

// from_hotkey is true when the press arrived through the hotkey sink rather than the key
// controller.
void apply_capture_shortcut(RecorderState& state, ShortcutPair pair, bool from_hotkey) {
    stop_recording(state);
    CaptureShortcutKeys keys = capture_shortcut_keys(state.slot);
    set_capture_shortcut(state.settings, pair.keyval, pair.modifiers, keys.key_code,
                         keys.modifiers);
    show_idle_label(state);
    // A press that came as the global shortcut itself has fired already.
    if (!from_hotkey) remember_recorded_shortcut(pair, RecorderClock::now());
    clear_window_focus(state.button);
}

// The weak pointer keeps the sink and cancel callbacks, which live in the shared slots, from
// keeping the state alive after the button is gone. Tool and editor recorders pass an empty sink,
// so while they record, global presses are swallowed but not recorded.
void start_recording(RecorderState& state, const RecorderHandle& handle) {
    std::weak_ptr<RecorderState> weak = handle;
    HotkeySink sink;
    if (state.kind == RecorderKind::Capture) {
        sink = [weak](std::uint32_t keyval, std::uint32_t modifiers) {
            auto recorder = weak.lock();
            if (!recorder || !recorder->recording) return;
            RecorderDecision decision =
                decide_capture_combination({keyval, modifiers}, other_capture_pairs(*recorder));
            // A refused press is ignored; the recorder goes on recording.
            if (decision.verdict == RecorderVerdict::Accept)
                apply_capture_shortcut(*recorder, decision.pair, true);
        };
    }
    // begin_recording first runs the previous recorder's cancel. A second click on this same
    // button cancels its own recording, relabels it, and then recording is set true again below.
    begin_recording(std::move(sink), [weak] {
        auto recorder = weak.lock();
        if (!recorder || !recorder->recording) return;
        recorder->recording = false;
        show_idle_label(*recorder);
    });
    state.recording = true;
    set_button_label(state.button, tr("settings.shortcut.recordingHint"));
    RecorderState* raw = &state;
    // Deferred to an idle callback so the grab happens after the click has been handled; the key
    // controller then receives the presses.
    state.focus_later = add_idle([raw] {
        gtk_widget_grab_focus(GTK_WIDGET(raw->button));
        return false;
    });
}

// The handle was stored under kRecorderKey by attach; clicks on a button without one do nothing.
void on_recorder_clicked(GtkButton* button, gpointer) {
    auto* handle = static_cast<RecorderHandle*>(g_object_get_data(G_OBJECT(button), kRecorderKey));
    if (handle) start_recording(**handle, *handle);
}

gboolean on_recorder_key(GtkEventControllerKey*, guint keyval, guint keycode,
                         GdkModifierType state_bits, gpointer data) {
    auto& state = *static_cast<RecorderState*>(data);
    // An idle recorder is an ordinary button.
    if (!state.recording) return false;
    RecorderKey key{keyval, static_cast<std::uint32_t>(state_bits),
                    lookup_base_keyval(keycode, keyval), gdk_keyval_to_unicode(keyval)};
    RecorderDecision decision;
    switch (state.kind) {
        case RecorderKind::Capture:
            decision = decide_capture_key(key, other_capture_pairs(state));
            break;
        case RecorderKind::Tool:
            decision = decide_tool_key(key);
            break;
        case RecorderKind::Editor:
            decision = decide_editor_key(key, state.action, format_key_label);
            break;
    }
    // Every branch returns true below, so while recording even ignored presses, such as a lone
    // Shift, are consumed and never activate the button.
    switch (decision.verdict) {
        case RecorderVerdict::Ignore:
            break;
        case RecorderVerdict::Cancel:
            cancel_recording(state);
            break;
        case RecorderVerdict::Refuse:
            // Tool letters that do not fit are ignored without a hint.
            if (state.kind != RecorderKind::Tool) refuse_recorded_shortcut(state);
            break;
        case RecorderVerdict::Accept:
            // Capture recorders have no refresh callback; apply_capture_shortcut does their
            // relabel.
            if (state.kind == RecorderKind::Capture) {
                apply_capture_shortcut(state, decision.pair, false);
                break;
            }
            stop_recording(state);
            if (state.kind == RecorderKind::Tool) {
                set_tool_shortcut(state.settings, decision.tool_letter, state.tool);
            } else {
                set_editor_shortcut(state.settings, decision.pair.keyval, decision.pair.modifiers,
                                    state.action);
                // Marks the pair so route_hotkey_to_recorder swallows it if it fires within
                // kRecordedRepeatWindow.
                remember_recorded_shortcut(decision.pair, RecorderClock::now());
            }
            show_idle_label(state);
            // Relabels the other recorders of this kind.
            if (state.refresh) state.refresh();
            clear_window_focus(state.button);
            break;
    }
    return true;
}

// One width for the stored shortcut, the recording text and the refusal
// text, so the row does not jump while the user records.
void on_recorder_button_mapped(GtkWidget* button, gpointer data) {
    auto& state = *static_cast<RecorderState*>(data);
    GtkWidget* child = gtk_button_get_child(GTK_BUTTON(button));
    if (!child || !GTK_IS_LABEL(child)) return;
    GtkLabel* label = GTK_LABEL(child);
    // Clears limits set by an earlier map so the measurements below are natural sizes.
    gtk_label_set_width_chars(label, -1);
    gtk_label_set_max_width_chars(label, -1);
    std::string current = gtk_label_get_text(label);
    auto natural = [&](const std::string& text) {
        gtk_label_set_text(label, text.c_str());
        int width = 0;
        int height = 0;
        gtk_widget_measure(child, GTK_ORIENTATION_HORIZONTAL, -1, nullptr, &width, nullptr,
                           nullptr);
        gtk_widget_measure(child, GTK_ORIENTATION_VERTICAL, -1, nullptr, &height, nullptr, nullptr);
        return std::pair{width, height};
    };
    auto [widest, tallest] = natural(current);
    for (const std::string& text : state.alternative_texts) {
        auto [w, h] = natural(text);
        widest = std::max(widest, w);
        tallest = std::max(tallest, h);
    }
    // The width of "0" serves as the character unit. Example: widest 95 px, zero 8 px gives (95 +
    // 7) / 8 + 1 = 13 characters, the ceiling plus one spare. A zero width under 2 falls back to a
    // 1 px unit.
    int zero = natural("0").first;
    gtk_label_set_text(label, current.c_str());
    int unit = zero >= 2 ? zero : 1;
    int chars = (widest + zero - 1) / unit + 1;
    gtk_label_set_width_chars(label, chars);
    gtk_label_set_max_width_chars(label, chars);
    int request_height = 0;
    gtk_widget_get_size_request(child, nullptr, &request_height);
    // Pins the height to the tallest text so switching texts does not change the row's height.
    if (request_height != tallest) gtk_widget_set_size_request(child, -1, tallest);
}

void attach(GtkButton* button, RecorderHandle handle, std::vector<std::string> alternatives) {
    RecorderState& state = *handle;
    state.button = button;
    state.alternative_texts = std::move(alternatives);
    gtk_widget_set_tooltip_text(GTK_WIDGET(button), tr("settings.shortcut.recordHint").c_str());
    // Stores the handle on the button; the signal handlers below get a raw pointer to the state
    // instead.
    attach_owned(button, kRecorderKey, handle);
    g_signal_connect(button, "clicked", G_CALLBACK(on_recorder_clicked), nullptr);
    GtkEventController* keys = gtk_event_controller_key_new();
    // Before the button's own Space and Enter handling, so those keys can be
    // recorded too.
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed", G_CALLBACK(on_recorder_key), &state);
    gtk_widget_add_controller(GTK_WIDGET(button), keys);
    GtkWidget* child = gtk_button_get_child(button);
    if (child && GTK_IS_LABEL(child)) {
        gtk_label_set_single_line_mode(GTK_LABEL(child), true);
        gtk_widget_set_valign(child, GTK_ALIGN_CENTER);
        gtk_label_set_ellipsize(GTK_LABEL(child), PANGO_ELLIPSIZE_MIDDLE);
        // The width fixing needs a label child, so it is connected only when there is one.
        g_signal_connect(button, "map", G_CALLBACK(on_recorder_button_mapped), &state);
    }
}

}  // namespace

std::string capture_recorder_label(ShortcutPair pair) {
    return format_shortcut_label(pair.keyval, pair.modifiers);
}

// Upper-cases ASCII letters only ("q" becomes "Q"); other bytes pass through unchanged.
std::string tool_recorder_label(const std::string& letter) {
    std::string upper = letter;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

void attach_capture_recorder(GtkButton* button, const AppSettings& settings, ShortcutSlot slot,
                             ShownPair shown) {
    auto state = std::make_shared<RecorderState>();
    state->kind = RecorderKind::Capture;
    state->settings = settings;
    state->slot = slot;
    state->shown_pair = std::move(shown);
    attach(button, state,
           {tr("settings.shortcut.recordingHint"), tr("settings.shortcut.hint.short")});
}

void attach_tool_recorder(GtkButton* button, const AppSettings& settings, AnnotationTool tool,
                          ShownLetter shown, std::function<void()> refresh) {
    auto state = std::make_shared<RecorderState>();
    state->kind = RecorderKind::Tool;
    state->settings = settings;
    state->tool = tool;
    state->shown_letter = std::move(shown);
    state->refresh = std::move(refresh);
    // Only the recording text is measured, since tool refusals show no hint.
    attach(button, state, {tr("settings.shortcut.recordingHint")});
}

void attach_editor_recorder(GtkButton* button, const AppSettings& settings, EditorAction action,
                            ShownPair shown, std::function<void()> refresh) {
    auto state = std::make_shared<RecorderState>();
    state->kind = RecorderKind::Editor;
    state->settings = settings;
    state->action = action;
    state->shown_pair = std::move(shown);
    state->refresh = std::move(refresh);
    attach(button, state,
           {tr("settings.shortcut.recordingHint"), tr("settings.shortcut.hint.short")});
}

// Writing into the existing label child keeps the single-line, ellipsize and width settings that
// attach and the map handler set on it.
void set_button_label(GtkButton* button, const std::string& text) {
    GtkWidget* child = gtk_button_get_child(button);
    if (child && GTK_IS_LABEL(child))
        gtk_label_set_text(GTK_LABEL(child), text.c_str());
    else
        gtk_button_set_label(button, text.c_str());
}

}  // namespace vindara
