/*
 * Builds the Shortcuts settings page: a section of capture recorders, one of tool-letter recorders
 * and one of editor-command recorders, each with its own reset button, and provides the reset and
 * status functions the buttons and callers use. Each row shares a "shown" value with its button's
 * recorder, and the relabel helpers rewrite that value and the label from the settings. Handler
 * data for the reset buttons is attached to the button itself with attach_owned. On KDE the
 * capture recorders and their reset are greyed out and a hint and a button to the desktop's
 * settings are added. set_shortcuts_status is run last, so the hint starts in the state the status
 * calls for.
 */
#include "settings/shortcuts_page.h"

#include <array>
#include <string>

#include "hotkey/hotkey_service.h"
#include "hotkey/key_labels.h"
#include "hotkey/system_shortcut_settings.h"
#include "settings/settings_rules.h"
#include "settings/settings_ui.h"
#include "utilities/l10n.h"

namespace vindara {
namespace {

// One key for each reset button's handler data; each is attached to a different widget, so they do
// not clash.
constexpr const char* kHandlerData = "vindara-shortcuts-handler";

struct CaptureRowText {
    ShortcutSlot slot;
    const char* key;
};
// Row order on the page follows this array; each slot is paired with the text key of its label.
constexpr std::array<CaptureRowText, 3> kCaptureRows = {{
    {ShortcutSlot::Region, "settings.shortcut.label"},
    {ShortcutSlot::Window, "settings.shortcut.label.window"},
    {ShortcutSlot::Screen, "settings.shortcut.label.screen"},
}};

struct EditorRowText {
    EditorAction action;
    const char* key;
};
// Close takes its label from the "closeOrCancel" text, not a key named after the action.
constexpr std::array<EditorRowText, 7> kEditorRows = {{
    {EditorAction::Undo, "help.shortcuts.editor.undo"},
    {EditorAction::Redo, "help.shortcuts.editor.redo"},
    {EditorAction::Copy, "help.shortcuts.editor.copy"},
    {EditorAction::Save, "help.shortcuts.editor.save"},
    {EditorAction::Share, "help.shortcuts.editor.share"},
    {EditorAction::Delete, "help.shortcuts.editor.delete"},
    {EditorAction::Close, "help.shortcuts.editor.closeOrCancel"},
}};

GtkWidget* recorder_button(const std::string& label) {
    GtkWidget* button = gtk_button_new_with_label(label.c_str());
    gtk_widget_add_css_class(button, "flat");
    return button;
}

// Start-aligned so the reset button does not stretch across the section.
GtkWidget* reset_button(const std::string& label) {
    GtkWidget* button = gtk_button_new_with_label(label.c_str());
    gtk_widget_add_css_class(button, "vindara-reset");
    gtk_widget_set_halign(button, GTK_ALIGN_START);
    return button;
}

// Re-reads each tool's letter from the settings into the shared shown value handed to the row's
// recorder, then relabels, so every row matches what was stored, not only the row just recorded.
void relabel_tools(const AppSettings& settings, const std::vector<ToolRecorderRow>& rows) {
    for (const ToolRecorderRow& row : rows) {
        *row.shown = tool_shortcut(settings, row.tool);
        set_button_label(GTK_BUTTON(row.button), tool_recorder_label(*row.shown));
    }
}

// Same as relabel_tools for editor pairs, with the label built from keyval and modifiers.
void relabel_editor(const AppSettings& settings, const std::vector<EditorRecorderRow>& rows) {
    for (const EditorRecorderRow& row : rows) {
        *row.shown = editor_shortcut(settings, row.action);
        set_button_label(GTK_BUTTON(row.button),
                         format_shortcut_label(row.shown->keyval, row.shown->modifiers));
    }
}

// The capture rows are copied when the reset is connected, after all three rows are built; kde
// tells the handler not to relabel.
struct CaptureReset {
    AppSettings settings;
    std::vector<CaptureRecorderRow> rows;
    bool kde = false;
};

// The defaults are stored even on KDE; only the relabelling is skipped, and the button is
// insensitive there anyway.
void on_capture_reset(GtkButton*, gpointer data) {
    const auto& reset = *static_cast<CaptureReset*>(data);
    reset_capture_shortcuts(reset.settings);
    // On KDE the buttons say where the shortcuts are set instead.
    if (reset.kde) return;
    for (const CaptureRecorderRow& row : reset.rows) {
        *row.shown = capture_shortcut_pair(reset.settings, row.slot);
        set_button_label(GTK_BUTTON(row.button), capture_recorder_label(*row.shown));
    }
}

// Holds owning pointers to the row lists, unlike the recorders' refresh lambdas, which hold weak
// ones.
struct ListReset {
    AppSettings settings;
    std::shared_ptr<std::vector<ToolRecorderRow>> tools;
    std::shared_ptr<std::vector<EditorRecorderRow>> editor;
};

void on_tool_reset(GtkButton*, gpointer data) {
    const auto& reset = *static_cast<ListReset*>(data);
    // With the toolShortcuts entry removed, every tool falls back to its default letter, which
    // relabel_tools then shows.
    reset_tool_shortcuts(reset.settings);
    relabel_tools(reset.settings, *reset.tools);
}

void on_editor_reset(GtkButton*, gpointer data) {
    const auto& reset = *static_cast<ListReset*>(data);
    // Removing editorShortcuts makes editor_shortcut return each action's default pair.
    reset_editor_shortcuts(reset.settings);
    relabel_editor(reset.settings, *reset.editor);
}

// The page was laid out for the session's back-end, which the click carries
// on rather than asking again.
void on_open_shortcut_settings_clicked(GtkButton*, gpointer backend) {
    // Unpacks the back-end packed into the pointer at connect time.
    open_system_shortcut_settings(static_cast<ShortcutBackend>(GPOINTER_TO_UINT(backend)));
}

// Returns the outer box and hands back the inner content box through `content`; sections go into
// the inner box, which scrolls vertically only and keeps a 32-pixel bottom margin.
GtkWidget* content_page(GtkWidget** content) {
    GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* scrolled = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    gtk_widget_set_vexpand(scrolled, true);
    *content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_margin_bottom(*content, 32);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), *content);
    gtk_box_append(GTK_BOX(page), scrolled);
    return page;
}

}  // namespace

// Each slot gets Ctrl+Shift plus a key: Region '9', Window 'w', Screen 's'; the modifier mask is
// 0x4 | 0x1 = 5. set_capture_shortcut saves each time, so this saves three times.
void reset_capture_shortcuts(const AppSettings& settings) {
    for (ShortcutSlot slot : {ShortcutSlot::Region, ShortcutSlot::Window, ShortcutSlot::Screen}) {
        // The character's code is used as the keyval, for example '9' is 57.
        std::uint32_t key = slot == ShortcutSlot::Region   ? '9'
                            : slot == ShortcutSlot::Window ? 'w'
                                                           : 's';
        CaptureShortcutKeys keys = capture_shortcut_keys(slot);
        set_capture_shortcut(settings, key, ShortcutModifiers::Control | ShortcutModifiers::Shift,
                             keys.key_code, keys.modifiers);
    }
}

void reset_tool_shortcuts(const AppSettings& settings) {
    // Removing the whole entry resets every tool at once; one save follows.
    settings_remove(settings, "toolShortcuts");
    settings_save(settings);
}

void reset_editor_shortcuts(const AppSettings& settings) {
    settings_remove(settings, "editorShortcuts");
    settings_save(settings);
}

void set_shortcuts_status(ShortcutsPage& page, std::optional<ShortcutBindingState> status) {
    // Only Unavailable and Rejected count as refused; no status, as for X11, does not.
    bool refused = status && (*status == ShortcutBindingState::Unavailable ||
                              *status == ShortcutBindingState::Rejected);
    gtk_widget_set_visible(page.unavailable_hint, refused);
    // open_settings exists only on KDE; elsewhere the hint is not on the page, so its visibility
    // has no visible effect.
    if (page.open_settings) gtk_widget_set_visible(page.open_settings, !refused);
}

ShortcutsPage build_shortcuts_page(const AppSettings& settings,
                                   std::optional<ShortcutBindingState> status,
                                   ShortcutBackend backend) {
    ShortcutsPage page;
    page.backend = backend;
    install_settings_card_css();
    GtkWidget* content = nullptr;
    // The page holds its own reference to the top widget, so the record can outlive a window it is
    // placed in.
    page.page = GObjectPtr<GtkWidget>::retain(content_page(&content));
    bool kde = backend == ShortcutBackend::Kde;

    SettingsSection capture = settings_section(tr("settings.shortcuts.section"));
    for (const CaptureRowText& text : kCaptureRows) {
        // Shared by the row, the recorder and the relabel helpers, so a change made by one is seen
        // by the others.
        auto shown = std::make_shared<ShortcutPair>(capture_shortcut_pair(settings, text.slot));
        GtkWidget* button = recorder_button(capture_recorder_label(*shown));
        attach_capture_recorder(GTK_BUTTON(button), settings, text.slot, shown);
        // The recorder is still attached; the button is only made insensitive and its label
        // replaced with the managed text.
        if (kde) {
            gtk_widget_set_sensitive(button, false);
            set_button_label(GTK_BUTTON(button), tr("settings.shortcuts.managed"));
        }
        gtk_box_append(GTK_BOX(capture.rows), settings_labeled_row(tr(text.key), button));
        page.capture_recorders.push_back({text.slot, shown, button});
    }
    // Made on every back-end and hidden until set_shortcuts_status decides.
    page.unavailable_hint = settings_hint_label(tr("settings.shortcuts.unavailable"));
    gtk_widget_add_css_class(page.unavailable_hint, "vindara-hint-unavailable");
    gtk_widget_set_visible(page.unavailable_hint, false);
    if (kde) {
        gtk_box_append(GTK_BOX(capture.rows),
                       settings_hint_label(tr("settings.shortcuts.waylandHint")));
        gtk_box_append(GTK_BOX(capture.rows), page.unavailable_hint);
        page.open_settings =
            gtk_button_new_with_label(tr("settings.shortcuts.openSettings").c_str());
        gtk_widget_add_css_class(page.open_settings, "vindara-open-settings");
        gtk_widget_set_halign(page.open_settings, GTK_ALIGN_START);
        // The back-end is packed into the callback's pointer argument, so no data needs to be
        // owned for this handler.
        g_signal_connect(page.open_settings, "clicked",
                         G_CALLBACK(on_open_shortcut_settings_clicked),
                         GUINT_TO_POINTER(static_cast<guint>(backend)));
        gtk_box_append(GTK_BOX(capture.rows), page.open_settings);
    } else {
        // Kept off the page but alive, so the status switch has one widget
        // to work on whatever the session.
        attach_owned(page.page.get(), "vindara-unplaced-hint",
                     GObjectPtr<GtkWidget>::retain(page.unavailable_hint));
    }
    page.capture_reset = reset_button(tr("settings.shortcuts.resetAll"));
    if (kde) gtk_widget_set_sensitive(page.capture_reset, false);
    // Connected after the capture loop, so the copied rows hold all three slots.
    g_signal_connect(page.capture_reset, "clicked", G_CALLBACK(on_capture_reset),
                     attach_owned(page.capture_reset, kHandlerData,
                                  CaptureReset{settings, page.capture_recorders, kde}));
    gtk_box_append(GTK_BOX(capture.rows), page.capture_reset);

    page.tool_recorders = std::make_shared<std::vector<ToolRecorderRow>>();
    page.editor_recorders = std::make_shared<std::vector<EditorRecorderRow>>();
    // Weak so the refresh lambdas handed to the recorders do not keep the row lists alive; once
    // the lists are gone, a refresh does nothing.
    std::weak_ptr<std::vector<ToolRecorderRow>> tools = page.tool_recorders;
    std::weak_ptr<std::vector<EditorRecorderRow>> editor = page.editor_recorders;
    // A letter or shortcut taken from another entry moves that entry: every
    // row of the list is relabelled, not only the one recorded.
    auto refresh_tools = [settings, tools] {
        if (auto rows = tools.lock()) relabel_tools(settings, *rows);
    };
    auto refresh_editor = [settings, editor] {
        if (auto rows = editor.lock()) relabel_editor(settings, *rows);
    };

    SettingsSection tool_section = settings_section(tr("settings.tools.section"));
    // Rows follow the kDefaultToolItems order.
    for (AnnotationTool tool : kDefaultToolItems) {
        auto shown = std::make_shared<std::string>(tool_shortcut(settings, tool));
        GtkWidget* button = recorder_button(tool_recorder_label(*shown));
        attach_tool_recorder(GTK_BUTTON(button), settings, tool, shown, refresh_tools);
        // The label's text key is built from the tool's name, for example "editor.tool." followed
        // by that name.
        std::string label = tr("editor.tool." + std::string(annotation_tool_name(tool)));
        gtk_box_append(GTK_BOX(tool_section.rows), settings_labeled_row(label, button));
        page.tool_recorders->push_back({tool, shown, button});
    }
    page.tool_reset = reset_button(tr("settings.tools.resetAll"));
    gtk_box_append(GTK_BOX(tool_section.rows), page.tool_reset);

    SettingsSection editor_section = settings_section(tr("help.shortcuts.section.editor"));
    for (const EditorRowText& text : kEditorRows) {
        auto shown = std::make_shared<ShortcutPair>(editor_shortcut(settings, text.action));
        GtkWidget* button = recorder_button(format_shortcut_label(shown->keyval, shown->modifiers));
        attach_editor_recorder(GTK_BUTTON(button), settings, text.action, shown, refresh_editor);
        gtk_box_append(GTK_BOX(editor_section.rows), settings_labeled_row(tr(text.key), button));
        page.editor_recorders->push_back({text.action, shown, button});
    }
    gtk_box_append(GTK_BOX(editor_section.rows),
                   settings_hint_label(tr("settings.shortcuts.editorHint")));
    page.editor_reset = reset_button(tr("settings.shortcuts.resetAll"));
    gtk_box_append(GTK_BOX(editor_section.rows), page.editor_reset);

    // Both list resets get the same lists, so either can reach its own rows.
    ListReset lists{settings, page.tool_recorders, page.editor_recorders};
    g_signal_connect(page.tool_reset, "clicked", G_CALLBACK(on_tool_reset),
                     attach_owned(page.tool_reset, kHandlerData, lists));
    g_signal_connect(page.editor_reset, "clicked", G_CALLBACK(on_editor_reset),
                     attach_owned(page.editor_reset, kHandlerData, lists));

    gtk_box_append(GTK_BOX(content), capture.section);
    gtk_box_append(GTK_BOX(content), tool_section.section);
    gtk_box_append(GTK_BOX(content), editor_section.section);
    // Run after the hint and the open-settings button exist, so the initial status is applied to
    // both.
    set_shortcuts_status(page, status);
    return page;
}

}  // namespace vindara
