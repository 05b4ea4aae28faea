/*
 * Builds the GTK onboarding window and keeps it in line with the flow's `OnboardingState`. Each
 * button handler applies a rule from the flow, then `update_onboarding_window` reads
 * `onboarding_view` and pushes the labels, visibility, step dots, keycaps, permission status and
 * stack page onto the widgets. A one-second tick and the permission watch's change callback repeat
 * this refresh. A new region shortcut is recorded in two ways: through key presses in the window,
 * or through combinations the hotkey back-end reports via the shared recorder slot. Both kinds of
 * input go to `apply_recording`. `verify_onboarding_shortcut` hides the window for the user's
 * test, and `resume_onboarding_after_test` brings it back on the success page.
 */
#include "onboarding/window.h"

#include <utility>

#include "hotkey/hotkey_service.h"
#include "hotkey/key_labels.h"
#include "onboarding/permission_watch.h"
#include "onboarding/style.h"
#include "settings/launch_at_login.h"
#include "settings/recorders.h"
#include "utilities/gtk_compat.h"
#include "utilities/l10n.h"

namespace vindara {

namespace {

// The status tick interval. It refreshes the permission status and pill while the window shows or
// is hidden for the test.
constexpr guint kStatusTickMs = 1000;
// Only these four bits are handed to `decide_recorded_key`, so lock, button and other state bits
// that GDK reports never reach a recorded shortcut.
constexpr std::uint32_t kRecordedModifierBits =
    GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK;

// ---- Building blocks ------------------------------------------------------------

void draw_mark(GtkDrawingArea*, cairo_t* cr, int width, int height, gpointer data) {
    // `data` is the heap `MarkColor` that `draw_logo_mark` gave this area. The area owns it.
    paint_logo_mark(cr, width, height, *static_cast<const MarkColor*>(data));
}

GtkWidget* draw_logo_mark(int size, MarkColor color) {
    GtkWidget* area = gtk_drawing_area_new();
    gtk_widget_set_size_request(area, size, size);
    gtk_widget_set_halign(area, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(area, GTK_ALIGN_CENTER);
    // The copy is released to GTK, and the destroy notify wraps it in a `unique_ptr` again. It is
    // therefore deleted when the drawing area drops its draw function.
    auto colour = std::make_unique<MarkColor>(color);
    gtk_drawing_area_set_draw_func(
        GTK_DRAWING_AREA(area), draw_mark, colour.release(),
        [](gpointer data) { std::unique_ptr<MarkColor>(static_cast<MarkColor*>(data)); });
    return area;
}

void draw_background(GtkDrawingArea*, cairo_t* cr, int width, int height, gpointer) {
    paint_onboarding_background(cr, width, height);
}

GtkWidget* tile_box(int size) {
    GtkWidget* tile = gtk_center_box_new();
    gtk_widget_add_css_class(tile, "vindara-onb-tile");
    // Sizes under 60 get the small corner radius and a 10-pixel bottom margin. For example, the
    // shortcut page's 44 is small, while the 74 used on the other pages is large.
    gtk_widget_add_css_class(tile, size < 60 ? "small" : "large");
    gtk_widget_set_margin_bottom(tile, size < 60 ? 10 : 20);
    gtk_widget_set_size_request(tile, size, size);
    gtk_widget_set_halign(tile, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(tile, GTK_ALIGN_CENTER);
    return tile;
}

GtkWidget* onboarding_icon_tile(int size, const char* icon, int icon_size) {
    GtkWidget* tile = tile_box(size);
    GtkWidget* image = gtk_image_new_from_icon_name(icon);
    gtk_image_set_pixel_size(GTK_IMAGE(image), icon_size);
    gtk_widget_add_css_class(image, "vindara-onb-tile-icon");
    gtk_center_box_set_center_widget(GTK_CENTER_BOX(tile), image);
    return tile;
}

// A wrapped label centred on its page.
GtkWidget* centred_label(const std::string& text, const char* css_class, const char* size_class) {
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_widget_add_css_class(label, css_class);
    gtk_widget_add_css_class(label, size_class);
    gtk_label_set_wrap(GTK_LABEL(label), true);
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
    gtk_widget_set_halign(label, GTK_ALIGN_CENTER);
    return label;
}

// Titles wrap at 52 characters at most, which gives longer translations more lines instead of a
// wider window.
GtkWidget* onboarding_title_label(const std::string& text, const char* size_class) {
    GtkWidget* label = centred_label(text, "vindara-onb-title", size_class);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 52);
    return label;
}

// The box is what a page appends. The label is kept separately so the success body can be given
// new text at each refresh.
struct BodyLabel {
    GtkWidget* box;
    GtkWidget* label;
};

BodyLabel onboarding_body_label(const std::string& text, const char* size_class, int width) {
    GtkWidget* label = centred_label(text, "vindara-onb-body", size_class);
    gtk_label_set_xalign(GTK_LABEL(label), 0.5);
    // Width and maximum are set to the same count, so the wrapped label asks for that many
    // characters, for example 58 on the welcome page.
    gtk_label_set_width_chars(GTK_LABEL(label), width);
    gtk_label_set_max_width_chars(GTK_LABEL(label), width);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(box), label);
    return {box, label};
}

GtkWidget* onboarding_chip_dot() {
    GtkWidget* dot = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_add_css_class(dot, "vindara-onb-chip-dot");
    gtk_widget_set_size_request(dot, 4, 4);
    gtk_widget_set_valign(dot, GTK_ALIGN_CENTER);
    return dot;
}

GtkWidget* chip_label(const char* key, const char* css_class, bool spaced) {
    // `key` is a translation key. `spaced` adds 5 pixels before the dot that follows the label.
    GtkWidget* label = gtk_label_new(tr(key).c_str());
    gtk_widget_add_css_class(label, css_class);
    if (spaced) gtk_widget_set_margin_end(label, 5);
    return label;
}

GtkWidget* build_welcome_chips() {
    // The chip row holds the mark, capture, a dot, annotate, a dot and share. The last label has
    // no extra margin because nothing follows it.
    GtkWidget* chips = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 9);
    gtk_widget_add_css_class(chips, "vindara-onb-chip");
    gtk_widget_set_halign(chips, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(chips), draw_logo_mark(13, {0.5, 0.74, 1.0}));
    gtk_box_append(GTK_BOX(chips),
                   chip_label("onboarding.welcome.chip.capture", "vindara-onb-chip-capture", true));
    gtk_box_append(GTK_BOX(chips), onboarding_chip_dot());
    gtk_box_append(GTK_BOX(chips),
                   chip_label("onboarding.welcome.chip.annotate", "vindara-onb-chip-text", true));
    gtk_box_append(GTK_BOX(chips), onboarding_chip_dot());
    gtk_box_append(GTK_BOX(chips),
                   chip_label("onboarding.welcome.chip.share", "vindara-onb-chip-share", false));
    return chips;
}

GtkWidget* page_box() {
    GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_hexpand(page, true);
    gtk_widget_set_valign(page, GTK_ALIGN_CENTER);
    // GTK lays a wrapping label out on one line whenever the width allows it,
    // whatever its maximum in characters; these margins keep a long text
    // (and a longer translation) off the window's edges.
    gtk_widget_set_margin_start(page, 40);
    gtk_widget_set_margin_end(page, 40);
    return page;
}

// A negative margin leaves the child's own margin untouched. The tile calls rely on this, because
// `tile_box` already set their bottom margin.
void append(GtkWidget* box, GtkWidget* child, int bottom_margin = -1) {
    if (bottom_margin >= 0) gtk_widget_set_margin_bottom(child, bottom_margin);
    gtk_box_append(GTK_BOX(box), child);
}

// The other state classes are removed first, so a widget carries one state class at a time.
void set_state_class(GtkWidget* widget, const char* on, std::initializer_list<const char*> off) {
    for (const char* name : off) gtk_widget_remove_css_class(widget, name);
    gtk_widget_add_css_class(widget, on);
}

// ---- Keycaps ---------------------------------------------------------------------

GtkWidget* keycap_widget(const KeycapEntry& entry) {
    // A cap is 96 by 84 and is stacked as a corner row with its label and dot, then the glyph,
    // then the caption.
    GtkWidget* cap = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_add_css_class(cap, "vindara-onb-keycap");
    gtk_widget_set_size_request(cap, 96, 84);

    GtkWidget* top = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_margin_start(top, 11);
    gtk_widget_set_margin_end(top, 11);
    gtk_widget_set_margin_top(top, 8);
    GtkWidget* corner = gtk_label_new(entry.corner_label.c_str());
    gtk_widget_add_css_class(corner, "vindara-onb-keycap-label");
    gtk_widget_set_halign(corner, GTK_ALIGN_START);
    gtk_label_set_xalign(GTK_LABEL(corner), 0);
    gtk_widget_set_hexpand(corner, true);
    GtkWidget* dot = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_add_css_class(dot, "vindara-onb-keycap-dot");
    if (entry.accent) gtk_widget_add_css_class(dot, "accent");
    gtk_widget_set_size_request(dot, 5, 5);
    gtk_widget_set_valign(dot, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(top), corner);
    gtk_box_append(GTK_BOX(top), dot);

    GtkWidget* glyph = gtk_label_new(entry.glyph.c_str());
    gtk_widget_add_css_class(glyph, "vindara-onb-keycap-glyph");
    // `g_utf8_strlen` counts characters, not bytes, so the three-byte "⇧" keeps the large glyph
    // size. A glyph of two or more characters is drawn smaller.
    if (g_utf8_strlen(entry.glyph.c_str(), -1) > 1) gtk_widget_add_css_class(glyph, "small");
    if (entry.accent) gtk_widget_add_css_class(glyph, "accent");
    gtk_widget_set_halign(glyph, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(glyph, GTK_ALIGN_CENTER);
    gtk_widget_set_vexpand(glyph, true);

    GtkWidget* caption = gtk_label_new(entry.caption.c_str());
    gtk_widget_add_css_class(caption, "vindara-onb-keycap-caption");
    gtk_widget_set_halign(caption, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_bottom(caption, 8);

    gtk_box_append(GTK_BOX(cap), top);
    gtk_box_append(GTK_BOX(cap), glyph);
    gtk_box_append(GTK_BOX(cap), caption);
    return cap;
}

// The whole keycap frame is a frameless button whose click starts recording. The pill under it
// shows the idle, recording or verified text. The call to `build_keycap_panel` fills the row and
// the pill once the widgets exist.
KeycapPanel make_keycap_panel(RegionShortcut shortcut) {
    KeycapPanel panel;
    panel.row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_set_halign(panel.row, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(panel.row, GTK_ALIGN_CENTER);
    gtk_widget_set_hexpand(panel.row, true);
    GtkWidget* frame = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_add_css_class(frame, "vindara-onb-keycap-panel");
    gtk_widget_set_size_request(frame, 470, 118);
    gtk_widget_set_halign(frame, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(frame), panel.row);
    panel.keycaps_button = gtk_button_new();
    gtk_button_set_has_frame(GTK_BUTTON(panel.keycaps_button), false);
    gtk_widget_add_css_class(panel.keycaps_button, "vindara-onb-keycaps-button");
    gtk_widget_set_halign(panel.keycaps_button, GTK_ALIGN_CENTER);
    gtk_button_set_child(GTK_BUTTON(panel.keycaps_button), frame);

    GtkWidget* pill = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_widget_add_css_class(pill, "vindara-onb-keycap-pill");
    gtk_widget_set_halign(pill, GTK_ALIGN_CENTER);
    panel.pill_dot = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_add_css_class(panel.pill_dot, "vindara-onb-pill-dot");
    gtk_widget_set_size_request(panel.pill_dot, 5, 5);
    gtk_widget_set_valign(panel.pill_dot, GTK_ALIGN_CENTER);
    panel.pill_label = gtk_label_new("");
    gtk_widget_add_css_class(panel.pill_label, "vindara-onb-keycap-pill-label");
    gtk_box_append(GTK_BOX(pill), panel.pill_dot);
    gtk_box_append(GTK_BOX(pill), panel.pill_label);

    panel.root = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_widget_set_halign(panel.root, GTK_ALIGN_CENTER);
    gtk_widget_set_size_request(panel.root, 470, -1);
    gtk_box_append(GTK_BOX(panel.root), panel.keycaps_button);
    gtk_box_append(GTK_BOX(panel.root), pill);
    build_keycap_panel(panel, shortcut.key, shortcut.modifiers);
    return panel;
}

// ---- Handlers ------------------------------------------------------------------------

OnboardingWindow& record_of(gpointer data) {
    // `data` is the `OnboardingWindow` pointer that `connect_handlers` passed with each signal.
    return *static_cast<OnboardingWindow*>(data);
}

void close_window(OnboardingWindow& window) {
    // The window is set to hide on close, so this hides it through close-request. The record and
    // its widgets stay alive for a later present.
    if (window.window) gtk_window_close(window.window.get());
}

// A step that finished the onboarding closes the window. Any other step refreshes first and
// focuses afterwards, because `focus_onboarding_button` reads the sensitivity and visibility that
// the refresh has just set.
void after_step_change(OnboardingWindow& window) {
    if (window.state->finished) {
        close_window(window);
        return;
    }
    update_onboarding_window(window);
    focus_onboarding_button(window);
}

void on_primary_clicked(GtkButton*, gpointer data) {
    OnboardingWindow& window = record_of(data);
    advance_onboarding(*window.state);
    after_step_change(window);
}

void on_secondary_clicked(GtkButton*, gpointer data) {
    OnboardingWindow& window = record_of(data);
    skip_onboarding_step(*window.state);
    after_step_change(window);
}

void on_back_clicked(GtkButton*, gpointer data) {
    // Back does not check `finished`; it only refreshes and moves focus.
    OnboardingWindow& window = record_of(data);
    go_back_onboarding(*window.state);
    update_onboarding_window(window);
    focus_onboarding_button(window);
}

void on_open_settings_clicked(GtkButton*, gpointer data) {
    OnboardingWindow& window = record_of(data);
    // Opening the settings does not wait for an answer. The refresh shows the current permission
    // answer, and later answers arrive through the tick or the watch's callback.
    if (window.state->permission_probe) window.state->permission_probe->open_permission_settings();
    update_onboarding_window(window);
}

// Ends this window's recording; the shared recorder slot is freed when the
// window still holds it.
void stop_recording(OnboardingWindow& window) {
    // Does nothing when this window is not recording, so calling it twice, or from the destructor,
    // does not clear a slot another recorder holds.
    if (!window.recording) return;
    window.recording = false;
    clear_recorder_slots();
}

void apply_recording(OnboardingWindow& window, const RecordingDecision& decision,
                     bool from_keyboard) {
    // `KeepRecording` returns without a refresh. `Cancel` and `Record` both end recording first
    // and then refresh, so the pill leaves its recording state.
    switch (decision.kind) {
        case RecordingDecision::Kind::KeepRecording:
            return;
        case RecordingDecision::Kind::Cancel:
            stop_recording(window);
            break;
        case RecordingDecision::Kind::Record:
            stop_recording(window);
            store_recorded_shortcut(*window.state, decision.shortcut);
            // Typed on the keyboard, the new combination may reach the
            // rebuilt grab as well; that press must not start a capture.
            if (from_keyboard)
                remember_recorded_shortcut({decision.shortcut.key, decision.shortcut.modifiers},
                                           RecorderClock::now());
            break;
    }
    // The refresh rebuilds the keycaps from the stored settings. After a `Record`, the new
    // shortcut therefore appears, and the pill returns to idle because `recording` is now false.
    update_onboarding_window(window);
}

bool pill_may_record(const OnboardingWindow& window) {
    const OnboardingState& state = *window.state;
    // Recording is allowed only on the Shortcut step, before the success page, and when no
    // recording is already running.
    return !state.success && state.step == OnboardingStep::Shortcut && !window.recording;
}

void start_pill_recording(OnboardingWindow& window) {
    const OnboardingState& state = *window.state;
    // The hotkey back-end holds the stored combinations, so their presses
    // never reach this window: they come through the recorder slot instead,
    // and no capture starts while the user records. Another recorder that
    // starts (the settings window's) ends this one.
    std::weak_ptr<int> alive = window.alive;
    // The raw pointer is used only while the `alive` weak_ptr has not expired. The destructor
    // resets `alive`, so a callback that arrives after the record is gone does nothing.
    OnboardingWindow* record = &window;
    begin_recording(
        [alive, record](std::uint32_t key, std::uint32_t modifiers) {
            // A report that arrives after this window's recording has ended is ignored.
            // `from_keyboard` is false because the back-end consumed the press.
            if (alive.expired() || !record->recording) return;
            apply_recording(*record,
                            decide_recorded_hotkey(
                                key, modifiers, other_capture_shortcuts(record->state->settings)),
                            false);
        },
        [alive, record] {
            // This callback runs when another recorder takes the slot. It ends this window's
            // recording without clearing the slot, which the other recorder now holds.
            if (alive.expired()) return;
            record->recording = false;
            update_onboarding_window(*record);
        });
    // The pill is switched to recording directly. It carries the state's `verified` flag so the
    // pill agrees with the next full refresh.
    window.recording = true;
    window.keycaps.verified = state.verified;
    window.keycaps.recording = true;
    update_shortcut_pill(window.keycaps);
    gtk_widget_grab_focus(window.keycaps.keycaps_button);
}

void on_pill_clicked(GtkButton*, gpointer data) {
    OnboardingWindow& window = record_of(data);
    if (!pill_may_record(window)) return;
    // With no desktop check supplied, recording starts at once. Otherwise the check's answer
    // decides whether it starts.
    if (!window.desktop_manages_shortcut) {
        start_pill_recording(window);
        return;
    }
    // The answer may come later: the window, its step or its recording may
    // have changed by then.
    std::weak_ptr<int> alive = window.alive;
    OnboardingWindow* record = &window;
    // When the desktop manages the shortcut, recording does not start. `pill_may_record` is
    // checked again because the step or the recording may have changed while the answer was
    // pending.
    window.desktop_manages_shortcut([alive, record](bool desktop_manages) {
        if (alive.expired() || desktop_manages || !pill_may_record(*record)) return;
        start_pill_recording(*record);
    });
}

gboolean on_key_pressed(GtkEventControllerKey*, guint keyval, guint, GdkModifierType modifiers,
                        gpointer data) {
    OnboardingWindow& window = record_of(data);
    // While recording, every key is consumed, including Escape, which the decision turns into a
    // cancel. The modifiers are masked to the four bits the shortcut stores.
    if (window.recording) {
        apply_recording(window,
                        decide_recorded_key(keyval, modifiers & kRecordedModifierBits,
                                            other_capture_shortcuts(window.state->settings)),
                        true);
        return true;
    }
    // Outside recording, only Escape is handled; every other key passes on to the focused widget.
    if (keyval != kEscapeKeyval) return false;
    const OnboardingState& state = *window.state;
    // Escape stores completion only on Welcome and on the success page. On the Permission and
    // Shortcut steps, it hides the window without finishing the onboarding.
    if (state.success || state.step == OnboardingStep::Welcome) finish_onboarding(*window.state);
    close_window(window);
    return true;
}

void on_login_toggled(GtkCheckButton* check, gpointer data) {
    OnboardingWindow& window = record_of(data);
    // The flag is set while the check is flipped back in code, so the toggle that flip emits does
    // not call `set` again.
    if (window.restoring_login_check) return;
    const bool enable = gtk_check_button_get_active(check);
    // `set` returns no value on success and an error text on failure. Without a `set`, the result
    // is an empty error text, so the check is reverted and the alert shows.
    const std::optional<std::string> error =
        window.login.set ? window.login.set(enable) : std::optional<std::string>(std::string());
    if (!error) return;
    window.restoring_login_check = true;
    gtk_check_button_set_active(check, !enable);
    window.restoring_login_check = false;
    AlertOptions alert;
    alert.message = tr("error.loginItem");
    alert.buttons = {tr("error.ok")};
    alert.default_button = 0;
    alert.cancel_button = 0;
    show_alert(window.window.get(), alert, {});
}

void on_window_active(GObject* object, GParamSpec*, gpointer data) {
    // Each time the window becomes active, focus returns to the footer's first usable button.
    if (gtk_window_is_active(GTK_WINDOW(object))) focus_onboarding_button(record_of(data));
}

gboolean on_close_request(GtkWindow*, gpointer data) {
    // A recording left running would swallow every shortcut while hidden.
    OnboardingWindow& window = record_of(data);
    if (window.recording) {
        stop_recording(window);
        window.keycaps.recording = false;
        update_shortcut_pill(window.keycaps);
    }
    // Returning false lets GTK's default handler run, and with hide-on-close it hides the window.
    return false;
}

void start_status_tick(OnboardingWindow& window) {
    // A running tick is kept, so presenting the window again does not add a second timer.
    if (window.status_tick.active()) return;
    OnboardingWindow* record = &window;
    window.status_tick = add_timeout(kStatusTickMs, [record] {
        OnboardingWindow& shown = *record;
        // The tick stops once there is no window or the onboarding has finished. It also stops
        // when the window was hidden by hand rather than for the test, and
        // `present_onboarding_window` restarts it.
        if (!shown.window || shown.state->finished) return false;
        if (gtk_widget_get_visible(GTK_WIDGET(shown.window.get())) ||
            shown.state->hidden_for_test) {
            update_onboarding_window(shown);
            return true;
        }
        return false;
    });
}

LoginItemControls session_login_item() {
    // The default login controls use the session's launch-at-login functions. `set` turns a failed
    // result into its error text and a successful one into no value.
    return {.can_change = [] { return can_change_launch_at_login(); },
            .is_enabled = [] { return is_launch_at_login_enabled() == LoginItemState::Enabled; },
            .set = [](bool enable) -> std::optional<std::string> {
                auto applied = set_launch_at_login(enable);
                if (applied) return std::nullopt;
                return applied.error();
            }};
}

}  // namespace

// ---- Keycap panel ------------------------------------------------------------------

void build_keycap_panel(KeycapPanel& panel, std::uint32_t key, std::uint32_t modifiers) {
    const RegionShortcut wanted{key, modifiers};
    // The refresh runs every second, so identical keys and modifiers keep the current caps and no
    // widgets are rebuilt. The first call always builds, because nothing is shown yet.
    if (panel.shown == wanted) return;
    panel.shown = wanted;
    while (GtkWidget* child = gtk_widget_get_first_child(panel.row))
        gtk_box_remove(GTK_BOX(panel.row), child);
    bool first = true;
    for (const KeycapEntry& entry : keycap_entries(key, modifiers)) {
        // A "+" goes before every cap except the first. With two modifiers and a key, the row
        // reads cap + cap + cap.
        if (!first) {
            GtkWidget* plus = gtk_label_new("+");
            gtk_widget_add_css_class(plus, "vindara-onb-plus");
            gtk_widget_set_valign(plus, GTK_ALIGN_CENTER);
            gtk_box_append(GTK_BOX(panel.row), plus);
        }
        first = false;
        gtk_box_append(GTK_BOX(panel.row), keycap_widget(entry));
    }
    // The pill is updated here because its idle text quotes the shortcut that was just shown.
    update_shortcut_pill(panel);
}

void update_shortcut_pill(KeycapPanel& panel) {
    // Before any shortcut has been shown, the idle text is built from key 0 and modifiers 0.
    const RegionShortcut shown = panel.shown.value_or(RegionShortcut{});
    switch (shortcut_pill_state(panel.recording, panel.verified)) {
        case PillState::Recording:
            gtk_label_set_text(GTK_LABEL(panel.pill_label),
                               tr("onboarding.shortcut.recording").c_str());
            set_state_class(panel.pill_dot, "recording", {"verified", "idle"});
            break;
        case PillState::Verified:
            gtk_label_set_text(GTK_LABEL(panel.pill_label),
                               tr("onboarding.shortcut.verified").c_str());
            set_state_class(panel.pill_dot, "verified", {"recording", "idle"});
            break;
        case PillState::Idle:
            gtk_label_set_text(GTK_LABEL(panel.pill_label),
                               tr_with_args("onboarding.shortcut.pill",
                                            {keycap_shortcut_text(shown.key, shown.modifiers)})
                                   .c_str());
            set_state_class(panel.pill_dot, "idle", {"recording", "verified"});
            break;
    }
}

namespace {

// ---- The window's parts, top to bottom ------------------------------------------

void build_top_level(OnboardingWindow& w) {
    // The window is undecorated and not resizable, at 720 by 448. Hide-on-close keeps it and its
    // record alive, so the app can present it again.
    w.window = OwnedWindow::adopt(GTK_WINDOW(gtk_window_new()));
    GtkWindow* window = w.window.get();
    gtk_window_set_title(window, tr("onboarding.window.title").c_str());
    gtk_window_set_default_size(window, 720, 448);
    gtk_window_set_resizable(window, false);
    gtk_window_set_icon_name(window, "dev.tormel.vindara");
    gtk_window_set_decorated(window, false);
    gtk_window_set_hide_on_close(window, true);
    gtk_widget_add_css_class(GTK_WIDGET(window), "vindara-onboarding");
}

GtkWidget* build_header(OnboardingWindow& w) {
    GtkWidget* brand = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 7);
    gtk_widget_set_halign(brand, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(brand), draw_logo_mark(13, {0.51, 0.72, 1.0}));
    GtkWidget* name = gtk_label_new("Vindara");
    gtk_widget_add_css_class(name, "vindara-onb-brand-name");
    gtk_box_append(GTK_BOX(brand), name);
    GtkWidget* pill = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_add_css_class(pill, "vindara-onb-step-pill");
    gtk_widget_set_halign(pill, GTK_ALIGN_END);
    gtk_widget_set_valign(pill, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_end(pill, 24);
    // The step label starts empty and is filled by the first refresh.
    w.step_pill_label = gtk_label_new("");
    gtk_widget_add_css_class(w.step_pill_label, "vindara-onb-step-pill-label");
    gtk_box_append(GTK_BOX(pill), w.step_pill_label);
    GtkWidget* header = gtk_center_box_new();
    gtk_widget_add_css_class(header, "vindara-onb-header");
    gtk_widget_set_size_request(header, -1, 54);
    gtk_center_box_set_center_widget(GTK_CENTER_BOX(header), brand);
    gtk_center_box_set_end_widget(GTK_CENTER_BOX(header), pill);
    return header;
}

GtkWidget* build_welcome_page() {
    // The welcome page keeps no widgets in the record, because nothing on it changes.
    GtkWidget* welcome = page_box();
    GtkWidget* welcome_tile = tile_box(74);
    gtk_center_box_set_center_widget(GTK_CENTER_BOX(welcome_tile),
                                     draw_logo_mark(42, {1.0, 1.0, 1.0}));
    append(welcome, welcome_tile);
    append(welcome, onboarding_title_label(tr("onboarding.welcome.title"), "vindara-onb-title-26"),
           12);
    append(welcome,
           onboarding_body_label(tr("onboarding.welcome.body"), "vindara-onb-body-14", 58).box, 20);
    append(welcome, build_welcome_chips());
    return welcome;
}

GtkWidget* build_permission_page(OnboardingWindow& w) {
    GtkWidget* permission = page_box();
    append(permission, onboarding_icon_tile(74, "security-high-symbolic", 36));
    append(permission,
           onboarding_title_label(tr("onboarding.permission.title"), "vindara-onb-title-23"), 8);
    append(permission,
           onboarding_body_label(tr("onboarding.permission.body"), "vindara-onb-body-14", 56).box,
           24);
    w.open_settings = gtk_button_new_with_label(tr("onboarding.permission.openSettings").c_str());
    gtk_widget_add_css_class(w.open_settings, "vindara-onb-primary");
    gtk_widget_set_halign(w.open_settings, GTK_ALIGN_CENTER);
    append(permission, w.open_settings);
    GtkWidget* status = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_widget_set_halign(status, GTK_ALIGN_CENTER);
    // The status starts as pending. Each refresh switches the icon, the label and the classes to
    // match the permission answer.
    w.status_icon = gtk_image_new_from_icon_name("dialog-warning-symbolic");
    gtk_image_set_pixel_size(GTK_IMAGE(w.status_icon), 12);
    gtk_widget_add_css_class(w.status_icon, "vindara-onb-status-icon");
    gtk_widget_add_css_class(w.status_icon, "pending");
    w.status_label = gtk_label_new(tr("onboarding.permission.status.pending").c_str());
    gtk_widget_add_css_class(w.status_label, "vindara-onb-status-label");
    gtk_widget_add_css_class(w.status_label, "pending");
    gtk_box_append(GTK_BOX(status), w.status_icon);
    gtk_box_append(GTK_BOX(status), w.status_label);
    append(permission, status);
    return permission;
}

GtkWidget* build_shortcut_page(OnboardingWindow& w) {
    GtkWidget* shortcut = page_box();
    append(shortcut, onboarding_icon_tile(44, "input-keyboard-symbolic", 21));
    append(shortcut,
           onboarding_title_label(tr("onboarding.shortcut.title"), "vindara-onb-title-20"), 5);
    append(shortcut,
           onboarding_body_label(tr("onboarding.shortcut.body"), "vindara-onb-body-13", 54).box,
           12);
    // `keycaps.root` must exist before this page is built. `build_onboarding_window` therefore
    // makes the keycap panel first.
    append(shortcut, w.keycaps.root);
    GtkWidget* login_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_halign(login_row, GTK_ALIGN_CENTER);
    gtk_widget_set_size_request(login_row, 470, 26);
    w.login_check = gtk_check_button_new_with_label(tr("settings.login.label").c_str());
    gtk_widget_add_css_class(w.login_check, "vindara-onb-login-check");
    gtk_widget_set_halign(w.login_check, GTK_ALIGN_START);
    // The check starts from the current login state, and it can be changed only when `can_change`
    // allows it.
    gtk_check_button_set_active(GTK_CHECK_BUTTON(w.login_check), w.login.is_enabled());
    gtk_widget_set_sensitive(w.login_check, w.login.can_change());
    gtk_box_append(GTK_BOX(login_row), w.login_check);
    append(shortcut, login_row);
    return shortcut;
}

GtkWidget* build_success_page(OnboardingWindow& w, const AppSettings& settings) {
    GtkWidget* success = page_box();
    append(success, onboarding_icon_tile(74, "object-select-symbolic", 36));
    append(success, onboarding_title_label(tr("onboarding.success.title"), "vindara-onb-title-26"),
           12);
    // The success body is first built from the stored shortcut. Each refresh rewrites it after a
    // new recording.
    const RegionShortcut stored = read_region_shortcut(settings);
    BodyLabel success_body =
        onboarding_body_label(tr_with_args("onboarding.success.body",
                                           {format_shortcut_label(stored.key, stored.modifiers)}),
                              "vindara-onb-body-14", 58);
    w.success_body = success_body.label;
    append(success, success_body.box, 20);
    append(success, build_welcome_chips());
    return success;
}

GtkWidget* build_page_stack(std::initializer_list<std::pair<const char*, GtkWidget*>> pages) {
    GtkWidget* stack = gtk_stack_new();
    gtk_stack_set_transition_type(GTK_STACK(stack), GTK_STACK_TRANSITION_TYPE_CROSSFADE);
    gtk_stack_set_transition_duration(GTK_STACK(stack), 180);
    gtk_widget_set_hexpand(stack, true);
    gtk_widget_set_vexpand(stack, true);
    // The names must match the ones `onboarding_view` reports, because the refresh selects the
    // visible page by `view.page`.
    for (const auto& [name, page] : pages) gtk_stack_add_named(GTK_STACK(stack), page, name);
    return stack;
}

GtkWidget* build_footer(OnboardingWindow& w) {
    w.back = gtk_button_new_with_label(tr("onboarding.back").c_str());
    gtk_widget_add_css_class(w.back, "vindara-onb-secondary");
    gtk_widget_set_halign(w.back, GTK_ALIGN_START);
    gtk_widget_set_valign(w.back, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_start(w.back, 24);
    // Back and the secondary button start hidden; the first refresh decides whether they show.
    gtk_widget_set_visible(w.back, false);
    GtkWidget* dots = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 9);
    gtk_widget_set_halign(dots, GTK_ALIGN_CENTER);
    // Three dots start at 8 by 8. The refresh widens the active dot to 19 pixels.
    for (GtkWidget*& dot : w.step_dots) {
        dot = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        gtk_widget_add_css_class(dot, "vindara-onb-dot");
        gtk_widget_set_size_request(dot, 8, 8);
        gtk_widget_set_valign(dot, GTK_ALIGN_CENTER);
        gtk_box_append(GTK_BOX(dots), dot);
    }
    // This label is only the initial text; each refresh replaces it with the view's label.
    w.primary = gtk_button_new_with_label(tr("onboarding.next.permissions").c_str());
    gtk_widget_add_css_class(w.primary, "vindara-onb-primary");
    gtk_widget_set_halign(w.primary, GTK_ALIGN_CENTER);
    w.secondary = gtk_button_new();
    gtk_button_set_has_frame(GTK_BUTTON(w.secondary), false);
    gtk_widget_add_css_class(w.secondary, "vindara-onb-link");
    gtk_widget_set_halign(w.secondary, GTK_ALIGN_CENTER);
    gtk_widget_set_visible(w.secondary, false);
    GtkWidget* secondary_label = gtk_label_new("");
    gtk_widget_set_halign(secondary_label, GTK_ALIGN_CENTER);
    gtk_button_set_child(GTK_BUTTON(w.secondary), secondary_label);
    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
    gtk_widget_set_halign(buttons, GTK_ALIGN_END);
    gtk_widget_set_valign(buttons, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_end(buttons, 24);
    gtk_box_append(GTK_BOX(buttons), w.primary);
    gtk_box_append(GTK_BOX(buttons), w.secondary);
    GtkWidget* footer = gtk_center_box_new();
    gtk_widget_set_size_request(footer, -1, 76);
    gtk_center_box_set_start_widget(GTK_CENTER_BOX(footer), w.back);
    gtk_center_box_set_center_widget(GTK_CENTER_BOX(footer), dots);
    gtk_center_box_set_end_widget(GTK_CENTER_BOX(footer), buttons);
    return footer;
}

// The header is where the window is dragged from.
GtkWidget* build_root(GtkWidget* header, GtkWidget* stack, GtkWidget* footer) {
    GtkWidget* root = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_hexpand(root, true);
    gtk_widget_set_vexpand(root, true);
    GtkWidget* handle = gtk_window_handle_new();
    gtk_window_handle_set_child(GTK_WINDOW_HANDLE(handle), header);
    gtk_box_append(GTK_BOX(root), handle);
    // Each null entry stands for a divider, so the column reads header, divider, stack, divider,
    // footer.
    for (GtkWidget* part :
         {static_cast<GtkWidget*>(nullptr), stack, static_cast<GtkWidget*>(nullptr), footer}) {
        if (part) {
            gtk_box_append(GTK_BOX(root), part);
            continue;
        }
        GtkWidget* divider = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        gtk_widget_add_css_class(divider, "vindara-onb-divider");
        gtk_widget_set_size_request(divider, -1, 1);
        gtk_box_append(GTK_BOX(root), divider);
    }
    return root;
}

// The painted background under everything.
GtkWidget* build_background(GtkWidget* root) {
    GtkWidget* background = gtk_drawing_area_new();
    // The drawing area is the overlay's main child, and the root is added as an overlay on top of
    // it, so the painted background lies under every part.
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(background), draw_background, nullptr, nullptr);
    GtkWidget* overlay = gtk_overlay_new();
    gtk_overlay_set_child(GTK_OVERLAY(overlay), background);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), root);
    return overlay;
}

// Each handler is disconnected by its guard in the record, before the record
// lets go of anything the handler reaches.
void connect_handlers(OnboardingWindow& w) {
    // The record's address is passed to each handler. It stays valid because the record lives in
    // the `unique_ptr` that `build_onboarding_window` returns.
    OnboardingWindow* self = &w;
    GtkWindow* window = w.window.get();
    w.handlers.push_back(connect_signal(window, "notify::is-active", on_window_active, self));
    w.handlers.push_back(connect_signal(window, "close-request", on_close_request, self));
    w.handlers.push_back(connect_signal(w.back, "clicked", on_back_clicked, self));
    w.handlers.push_back(connect_signal(w.primary, "clicked", on_primary_clicked, self));
    w.handlers.push_back(connect_signal(w.secondary, "clicked", on_secondary_clicked, self));
    w.handlers.push_back(
        connect_signal(w.open_settings, "clicked", on_open_settings_clicked, self));
    w.handlers.push_back(
        connect_signal(w.keycaps.keycaps_button, "clicked", on_pill_clicked, self));
    w.handlers.push_back(connect_signal(w.login_check, "toggled", on_login_toggled, self));
    GtkEventController* keys = gtk_event_controller_key_new();
    // Capture phase: while recording, no focused button may take the key first.
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    w.handlers.push_back(connect_signal(keys, "key-pressed", on_key_pressed, self));
    gtk_widget_add_controller(GTK_WIDGET(window), keys);
}

}  // namespace

// ---- The window ---------------------------------------------------------------------

OnboardingWindow::~OnboardingWindow() {
    // Handlers are disconnected first, so no signal reaches a record that is being torn down. The
    // tick and the recording end next. Resetting `alive` then expires the weak_ptrs in pending
    // callbacks, and the window goes last.
    handlers.clear();
    status_tick.reset();
    stop_recording(*this);
    alive.reset();
    window.reset();
}

std::unique_ptr<OnboardingWindow> build_onboarding_window(const AppSettings& settings) {
    // Builds the window with default services.
    return build_onboarding_window(settings, {});
}

std::unique_ptr<OnboardingWindow> build_onboarding_window(const AppSettings& settings,
                                                          OnboardingServices services) {
    install_onboarding_css();
    auto record = std::make_unique<OnboardingWindow>();
    OnboardingWindow& w = *record;
    OnboardingWindow* self = record.get();

    std::shared_ptr<CapturePermissionProbe> probe = std::move(services.permission_probe);
    if (!probe) {
        std::weak_ptr<int> alive = w.alive;
        // The watch's change callback refreshes this window only while `alive` has not expired,
        // since a probe answer can arrive after the record is gone.
        probe = watch_permission_probe(make_capture_permission_probe(), [alive, self] {
            if (!alive.expired()) update_onboarding_window(*self);
        });
    }
    // The state takes its own copy of the settings, and recorded shortcuts are written there.
    w.state = std::make_shared<OnboardingState>(new_onboarding_state(settings, std::move(probe)));
    w.login = services.login ? std::move(*services.login) : session_login_item();
    w.desktop_manages_shortcut =
        services.desktop_manages_shortcut
            ? std::move(services.desktop_manages_shortcut)
            : [](std::function<void(bool)> done) {
                  // The default check treats only the Kde back-end as the desktop managing the
                  // shortcut.
                  detect_shortcut_backend_async([done = std::move(done)](ShortcutBackend backend) {
                      done(backend == ShortcutBackend::Kde);
                  });
              };

    // The order matters. The window is created first, and the keycap panel precedes the shortcut
    // page that appends it. Handlers are connected only once every widget they touch exists, and
    // the tick and the first refresh come last.
    build_top_level(w);
    w.keycaps = make_keycap_panel(read_region_shortcut(settings));
    GtkWidget* header = build_header(w);
    w.stack = build_page_stack({{"welcome", build_welcome_page()},
                                {"permission", build_permission_page(w)},
                                {"shortcut", build_shortcut_page(w)},
                                {"success", build_success_page(w, settings)}});
    GtkWidget* footer = build_footer(w);
    // Enter activates the primary button.
    gtk_window_set_default_widget(w.window.get(), w.primary);
    gtk_window_set_child(w.window.get(), build_background(build_root(header, w.stack, footer)));
    connect_handlers(w);

    prepare_undecorated_window(w.window.get());
    start_status_tick(w);
    update_onboarding_window(w);
    return record;
}

void update_onboarding_window(OnboardingWindow& window) {
    // Does nothing before `build_top_level` has created the window.
    if (!window.window) return;
    OnboardingState& state = *window.state;
    const OnboardingView view = onboarding_view(state);

    gtk_label_set_text(GTK_LABEL(window.step_pill_label), view.step_label.c_str());
    gtk_widget_set_visible(window.back, view.back_visible);
    gtk_button_set_label(GTK_BUTTON(window.primary), view.primary_label.c_str());
    gtk_widget_set_sensitive(window.primary, view.primary_sensitive);
    gtk_widget_set_visible(window.secondary, view.secondary_label.has_value());
    if (view.secondary_label) {
        // The text is escaped before it is wrapped in underline markup, so a label containing "<"
        // or "&" cannot break the markup.
        GCharPtr escaped = GCharPtr::adopt(g_markup_escape_text(view.secondary_label->c_str(), -1));
        const std::string markup = "<u>" + escaped.text() + "</u>";
        gtk_label_set_markup(GTK_LABEL(gtk_button_get_child(GTK_BUTTON(window.secondary))),
                             markup.c_str());
    }
    // The dot at `active_dot` gets the active class and a width of 19; the others return to 8 by
    // 8.
    for (int i = 0; i < 3; ++i) {
        GtkWidget* dot = window.step_dots[static_cast<std::size_t>(i)];
        if (i == view.active_dot) {
            gtk_widget_add_css_class(dot, "active");
            gtk_widget_set_size_request(dot, 19, 8);
        } else {
            gtk_widget_remove_css_class(dot, "active");
            gtk_widget_set_size_request(dot, 8, 8);
        }
    }

    // The shortcut is read from the state's settings, so a shortcut that `store_recorded_shortcut`
    // just wrote shows on this refresh.
    const RegionShortcut shortcut = read_region_shortcut(state.settings);
    build_keycap_panel(window.keycaps, shortcut.key, shortcut.modifiers);
    // `verified` comes from the flow state, while `recording` comes from this window. The pill is
    // updated after `build_keycap_panel`, which may have skipped its own update.
    window.keycaps.verified = state.verified;
    window.keycaps.recording = window.recording;
    update_shortcut_pill(window.keycaps);

    const bool ready = view.permission_ready;
    gtk_label_set_text(
        GTK_LABEL(window.status_label),
        tr(ready ? "onboarding.permission.status.granted" : "onboarding.permission.status.pending")
            .c_str());
    for (GtkWidget* widget : {window.status_label, window.status_icon})
        set_state_class(widget, ready ? "granted" : "pending", {ready ? "pending" : "granted"});
    gtk_image_set_from_icon_name(GTK_IMAGE(window.status_icon),
                                 ready ? "object-select-symbolic" : "dialog-warning-symbolic");
    // The open-settings button hides as soon as the permission is ready.
    gtk_widget_set_visible(window.open_settings, !ready);

    gtk_label_set_text(GTK_LABEL(window.success_body),
                       tr_with_args("onboarding.success.body",
                                    {format_shortcut_label(shortcut.key, shortcut.modifiers)})
                           .c_str());

    // Setting the page again would restart the crossfade every second.
    const char* visible = gtk_stack_get_visible_child_name(GTK_STACK(window.stack));
    if (!visible || view.page != visible)
        gtk_stack_set_visible_child_name(GTK_STACK(window.stack), view.page.c_str());
}

void present_onboarding_window(OnboardingWindow& window) {
    if (!window.window) return;
    gtk_window_present(window.window.get());
    // A window hidden by hand and shown again follows the state once more.
    if (!window.state->finished) start_status_tick(window);
}

void focus_onboarding_button(OnboardingWindow& window) {
    // Focus goes to the primary button if it is sensitive. Otherwise it goes to the secondary
    // button, then to Back, whichever is visible first. If none applies, focus stays where it is.
    if (gtk_widget_get_sensitive(window.primary)) {
        gtk_widget_grab_focus(window.primary);
    } else if (gtk_widget_get_visible(window.secondary)) {
        gtk_widget_grab_focus(window.secondary);
    } else if (gtk_widget_get_visible(window.back)) {
        gtk_widget_grab_focus(window.back);
    }
}

bool verify_onboarding_shortcut(OnboardingWindow& window, std::uint32_t key,
                                std::uint32_t modifiers) {
    // Returns true only when the press is taken as the test. That needs a visible window on the
    // Shortcut step, the stored region shortcut matching `key` and `modifiers` exactly, and the
    // probe reporting ready.
    if (!window.window || !gtk_widget_get_visible(GTK_WIDGET(window.window.get()))) return false;
    OnboardingState& state = *window.state;
    if (state.step != OnboardingStep::Shortcut) return false;
    if (read_region_shortcut(state.settings) != RegionShortcut{key, modifiers}) return false;
    // With the watch, this reads the stored answer and also starts a fresh question if none is
    // open.
    if (!state.permission_probe || !state.permission_probe->permission_is_ready()) return false;
    state.verified = true;
    state.hidden_for_test = true;
    update_onboarding_window(window);
    // The window is hidden rather than closed, and `hidden_for_test` keeps the tick refreshing it
    // while hidden.
    gtk_widget_set_visible(GTK_WIDGET(window.window.get()), false);
    return true;
}

bool onboarding_waits_for_test(const OnboardingWindow& window) {
    // True from a successful verify until `resume_onboarding_after_test` runs.
    return window.state->hidden_for_test;
}

void resume_onboarding_after_test(OnboardingWindow& window) {
    if (!window.state->hidden_for_test) return;
    window.state->hidden_for_test = false;
    // Setting `success` before the refresh makes the view switch to the success page, so the
    // window comes back already showing it.
    window.state->success = true;
    update_onboarding_window(window);
    present_onboarding_window(window);
}

}  // namespace vindara
