/*
 * Builds the settings window's general and legal pages out of GTK widgets. Each control starts on
 * the value read from AppSettings, several through the item functions of settings_rules, and its
 * signal handler writes the changed value back. A handler's data is attached to a widget under
 * kHandlerData by attach_owned, and the pointer that call returns is what the handler receives.
 * The shared builders give every section the same heading, card and row layout, which kCardCss
 * styles by class name; both page builders install those styles before building.
 */
#include "settings/settings_ui.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "settings/launch_at_login.h"
#include "settings/settings_rules.h"
#include "settings/shortcut_settings.h"
#include "telemetry/analytics_client.h"
#include "utilities/capture_saving.h"
#include "utilities/display_css.h"
#include "utilities/glib_ptr.h"
#include "utilities/gtk_compat.h"
#include "utilities/icons.h"
#include "utilities/l10n.h"
#include "utilities/links.h"
#include "utilities/version.h"

namespace vindara {
namespace {

// Card, row and control styles, matched by the class names the builders below add. The rules under
// the window selector apply only inside a window that carries the settings class; the others apply
// wherever their classes appear.
constexpr const char* kCardCss = R"(
.vindara-card { background-color: @theme_base_color; border: 1px solid alpha(@theme_fg_color, 0.12); border-radius: 12px; padding: 0; }
.vindara-heading { font-weight: 700; font-size: 0.82em; letter-spacing: 0.04em; text-transform: uppercase; opacity: 0.55; }
.vindara-row { min-height: 22px; padding: 4px 10px; border-bottom: 1px solid alpha(@theme_fg_color, 0.08); }
.vindara-row label { margin-top: 0; margin-bottom: 0; }
.vindara-row:last-child { border-bottom: none; }
.vindara-hint { font-size: 0.88em; opacity: 0.62; padding-bottom: 6px; }
.vindara-path { font-family: monospace; font-size: 0.86em; opacity: 0.6; }
window.vindara-settings button { min-height: 22px; padding: 1px 8px; }
window.vindara-settings dropdown > button, window.vindara-settings menubutton > button { min-height: 26px; padding: 2px 10px; border-radius: 4px; transition: background-color 120ms ease, border-color 120ms ease; }
window.vindara-settings dropdown > button:hover, window.vindara-settings menubutton > button:hover { background-image: none; background-color: alpha(@theme_selected_bg_color, 0.14); border-color: alpha(@theme_selected_bg_color, 0.65); }
window.vindara-settings dropdown > button:active, window.vindara-settings menubutton > button:active, window.vindara-settings dropdown > button:checked, window.vindara-settings menubutton > button:checked { background-image: none; background-color: alpha(@theme_selected_bg_color, 0.24); border-color: @theme_selected_bg_color; }
window.vindara-settings dropdown popover contents { padding: 4px; border: 1px solid alpha(@theme_fg_color, 0.16); border-radius: 6px; box-shadow: 0 2px 8px rgba(0, 0, 0, 0.18); }
window.vindara-settings dropdown popover listview row { min-height: 24px; padding: 2px 8px; border-radius: 4px; margin: 1px 2px; }
window.vindara-settings dropdown popover listview row:hover, window.vindara-settings dropdown popover listview row:selected { background-image: none; background-color: alpha(@theme_selected_bg_color, 0.16); color: @theme_fg_color; }
window.vindara-settings dropdown popover listview row:selected:hover { background-color: alpha(@theme_selected_bg_color, 0.28); }
.vindara-reset { margin: 8px 10px 10px 10px; }
.vindara-open-settings { margin: 0 10px 10px 10px; }
.vindara-hero-title { font-weight: 800; font-size: 1.6em; }
.vindara-dim { opacity: 0.6; font-size: 0.9em; }
)";

// Styles for the sidebar panel, its list rows and the brand name, installed by
// install_settings_sidebar_css.
constexpr const char* kSidebarCss = R"(
.vindara-settings-sidebar-panel { background-color: alpha(@theme_fg_color, 0.035); }
.vindara-settings-nav { background: none; }
.vindara-settings-nav row { border-radius: 8px; margin: 1px 6px; }
.vindara-settings-nav row:selected { background-color: alpha(@theme_selected_bg_color, 0.22); color: @theme_fg_color; }
.vindara-settings-brand-name { font-weight: 700; font-size: 1.05em; }
)";

// The one key all handler data is attached under. Each widget here carries at most one such
// attachment: on the widget that emits the signal, or, for the folder buttons, on the box they
// share.
constexpr const char* kHandlerData = "vindara-settings-handler";

// A label at the start of its row, within the pages' side margins.
GtkWidget* start_label(const char* text, const char* css_class) {
    // Both halign and xalign are set, so the label sits at the start of its row and any wrapped
    // lines also start at the left edge.
    GtkWidget* label = gtk_label_new(text);
    gtk_widget_add_css_class(label, css_class);
    gtk_widget_set_halign(label, GTK_ALIGN_START);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_widget_set_margin_start(label, 10);
    gtk_widget_set_margin_end(label, 10);
    return label;
}

const char* bool_text(bool on) {
    return on ? "true" : "false";
}

GtkWidget* string_drop_down(const std::vector<std::string>& items, unsigned selected) {
    std::vector<const char*> texts;
    for (const std::string& item : items) texts.push_back(item.c_str());
    // gtk_drop_down_new_from_strings reads a NULL-terminated array; the pointers borrow from
    // items, which outlives the call.
    texts.push_back(nullptr);
    GtkWidget* drop_down = gtk_drop_down_new_from_strings(texts.data());
    // The selection is set here, before any caller connects notify::selected, so building the page
    // does not write the stored value back.
    gtk_drop_down_set_selected(GTK_DROP_DOWN(drop_down), selected);
    return drop_down;
}

unsigned selected_item(GObject* drop_down) {
    // Gives GTK_INVALID_LIST_POSITION when nothing is selected. Most handlers' range checks turn
    // that away; the expiry handler maps it to 0 days.
    return gtk_drop_down_get_selected(GTK_DROP_DOWN(drop_down));
}

// ---- General section ------------------------------------------------------

void on_language_selected(GObject* drop_down, GParamSpec*, gpointer data) {
    // Stores the chosen code, switches the running app's language at once and writes the file. The
    // item indexes kLanguageItemCodes because general_section builds the names in that same order.
    const auto& settings = *static_cast<AppSettings*>(data);
    unsigned item = selected_item(drop_down);
    if (item >= kLanguageItemCodes.size()) return;
    std::string_view code = kLanguageItemCodes[item];
    settings_set_string(settings, "appLanguage", code);
    // A code that parse_app_language does not know falls back to System.
    set_app_language(parse_app_language(code).value_or(AppLanguage::System));
    settings_save(settings);
}

struct LoginCheck {
    // Set while the handler itself flips the check back, so the toggled signal that the flip emits
    // is ignored.
    bool restoring = false;
};

void on_launch_at_login_toggled(GtkCheckButton* check, gpointer data) {
    auto& state = *static_cast<LoginCheck*>(data);
    if (state.restoring) return;
    bool on = gtk_check_button_get_active(check);
    auto result = set_launch_at_login(on);
    // On success the check already shows the new state, so nothing more is done.
    if (result) return;
    std::fprintf(stderr, "Vindara: %s\n", result.error().c_str());
    // Back to what is true on disk, without switching it again.
    state.restoring = true;
    // Example: ticking the box fails, so the check is set back to off; the nested toggled call
    // sees restoring and returns, and restoring is then cleared.
    gtk_check_button_set_active(check, !on);
    state.restoring = false;
}

struct StoredSwitch {
    // The settings and key that one check writes to; bool_check gives each check its own
    // StoredSwitch.
    AppSettings settings;
    std::string key;
};

void on_bool_toggled(GtkCheckButton* check, gpointer data) {
    const auto& stored = *static_cast<StoredSwitch*>(data);
    // Writes "true" or "false" as text, the form the settings table keeps booleans in.
    settings_set_string(stored.settings, stored.key, bool_text(gtk_check_button_get_active(check)));
}

void on_send_analytics_toggled(GtkCheckButton* check, gpointer data) {
    const auto& settings = *static_cast<AppSettings*>(data);
    bool on = gtk_check_button_get_active(check);
    settings_set_string(settings, "sendAnalytics", bool_text(on));
    // Off also empties the queue and deletes the stored crash reports.
    apply_analytics_switch(on);
}

GtkWidget* bool_check(GtkWidget* rows, const std::string& text, const AppSettings& settings,
                      const char* key, bool active) {
    // The row is appended and connected only after settings_check_row has set the starting state,
    // so that state is not written back.
    SettingsCheckRow row = settings_check_row(text, active);
    gtk_box_append(GTK_BOX(rows), row.row);
    g_signal_connect(row.check, "toggled", G_CALLBACK(on_bool_toggled),
                     attach_owned(row.check, kHandlerData, StoredSwitch{settings, key}));
    return row.check;
}

GtkWidget* general_section(const AppSettings& settings) {
    // Holds language, launch at login, tray icon and analytics, in that order.
    SettingsSection section = settings_section(tr("settings.general.section"));

    std::vector<std::string> languages;
    for (std::string_view code : kLanguageItemCodes)
        languages.push_back(tr("settings.language." + std::string(code)));
    GtkWidget* language =
        string_drop_down(languages, language_item(settings_get_string(settings, "appLanguage")));
    g_signal_connect(language, "notify::selected", G_CALLBACK(on_language_selected),
                     attach_owned(language, kHandlerData, settings));
    gtk_box_append(GTK_BOX(section.rows),
                   settings_labeled_row(tr("settings.language.label"), language));

    SettingsCheckRow login = settings_check_row(
        tr("settings.login.label"), is_launch_at_login_enabled() == LoginItemState::Enabled);
    // When the setting cannot be changed, both the check and its row are made insensitive, so the
    // state shows but cannot be toggled.
    if (!can_change_launch_at_login()) {
        gtk_widget_set_sensitive(login.check, false);
        gtk_widget_set_sensitive(login.row, false);
    }
    g_signal_connect(login.check, "toggled", G_CALLBACK(on_launch_at_login_toggled),
                     attach_owned(login.check, kHandlerData, LoginCheck{}));
    gtk_box_append(GTK_BOX(section.rows), login.row);

    bool_check(section.rows, tr("settings.menuBar.label"), settings, "showTrayIcon",
               settings_get_bool(settings, "showTrayIcon", true));
    gtk_box_append(GTK_BOX(section.rows), settings_hint_label(tr("settings.menuBar.hint")));

    SettingsCheckRow analytics = settings_check_row(
        tr("settings.analytics.label"), settings_get_bool(settings, "sendAnalytics", false));
    g_signal_connect(analytics.check, "toggled", G_CALLBACK(on_send_analytics_toggled),
                     attach_owned(analytics.check, kHandlerData, settings));
    gtk_box_append(GTK_BOX(section.rows), analytics.row);
    gtk_box_append(GTK_BOX(section.rows), settings_hint_label(tr("settings.analytics.hint")));
    return section.section;
}

// ---- Capture, saving and sharing -----------------------------------------

struct FormatChoice {
    // Shared by the saveFormat and uploadFormat drop-downs; key says which setting the handler
    // writes.
    AppSettings settings;
    std::string key;
};

void on_format_selected(GObject* drop_down, GParamSpec*, gpointer data) {
    const auto& choice = *static_cast<FormatChoice*>(data);
    unsigned item = selected_item(drop_down);
    // Only items 0 and 1 exist, so anything higher, such as the no-selection value, writes
    // nothing. Item 1 stores jpeg and item 0 stores png, matching image_format_item.
    if (item > 1) return;
    settings_put_string(choice.settings, choice.key, item == 1 ? "jpeg" : "png");
    settings_save(choice.settings);
}

GtkWidget* format_drop_down(const AppSettings& settings, const char* key,
                            const std::vector<std::string>& items) {
    GtkWidget* drop_down =
        string_drop_down(items, image_format_item(settings_get_string(settings, key)));
    g_signal_connect(drop_down, "notify::selected", G_CALLBACK(on_format_selected),
                     attach_owned(drop_down, kHandlerData, FormatChoice{settings, key}));
    return drop_down;
}

GtkWidget* capture_section(const AppSettings& settings) {
    SettingsSection section = settings_section(tr("settings.capture.section"));
    // Cursor and window shadow both count as off when unset.
    bool_check(section.rows, tr("settings.cursor.label"), settings, "includeCursor",
               settings_get_bool(settings, "includeCursor", false));
    bool_check(section.rows, tr("settings.shadow.label"), settings, "includeWindowShadow",
               settings_get_bool(settings, "includeWindowShadow", false));
    gtk_box_append(GTK_BOX(section.rows),
                   settings_labeled_row(tr("settings.format.label"),
                                        format_drop_down(settings, "saveFormat", {"PNG", "JPEG"})));
    return section.section;
}

std::filesystem::path current_save_folder(const AppSettings& settings) {
    auto stored = settings_get_string(settings, "saveDirectoryPath");
    // Follows the same rule as settings_save_request: an empty stored path counts as unset and
    // gives the default folder.
    if (stored && !stored->empty()) return *stored;
    return default_save_directory();
}

struct FolderButtons {
    AppSettings settings;
    GtkWindow* window;  // the settings window, which outlives its buttons
    // The label that shows the folder; choose_save_folder rewrites it after a pick.
    GtkWidget* path_label;
};

void choose_save_folder(GtkButton*, gpointer data) {
    const auto& buttons = *static_cast<FolderButtons*>(data);
    FolderChooserOptions options;
    options.title = tr("settings.location.label");
    // The chooser opens at the folder that saves go to now.
    options.initial_folder = current_save_folder(buttons.settings).string();
    // The label may be gone by the time the user answers.
    auto label = GObjectPtr<GtkWidget>::retain(buttons.path_label);
    // The callback runs after the user answers. It keeps its own copy of the settings and the
    // retained label rather than a pointer to the buttons' data.
    choose_folder(buttons.window, options,
                  [settings = buttons.settings, label](std::optional<std::string> folder) {
                      // Cancelling gives no folder and leaves both the setting and the label as
                      // they were.
                      if (!folder) return;
                      set_save_directory(settings, std::filesystem::path(*folder));
                      // The label changes only after the setting is stored, and shows the same
                      // chosen text.
                      gtk_label_set_text(GTK_LABEL(label.get()), folder->c_str());
                  });
}

void reveal_save_folder(GtkButton*, gpointer data) {
    const auto& buttons = *static_cast<FolderButtons*>(data);
    std::filesystem::path folder = current_save_folder(buttons.settings);
    std::error_code error;
    // The folder is created first, so even a default folder that no capture has used yet can be
    // revealed. The error_code overload reports failure there instead of throwing, and the reveal
    // is tried either way.
    std::filesystem::create_directories(folder, error);
    reveal_in_file_manager(folder.string());
}

GtkWidget* saving_section(const AppSettings& settings, GtkWindow* window) {
    SettingsSection section = settings_section(tr("settings.sidebar.saving"));
    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    GtkWidget* choose = gtk_button_new_with_label(tr("settings.location.choose").c_str());
    GtkWidget* reveal = gtk_button_new_with_label(tr("settings.location.reveal").c_str());
    gtk_box_append(GTK_BOX(buttons), choose);
    gtk_box_append(GTK_BOX(buttons), reveal);
    gtk_box_append(GTK_BOX(section.rows),
                   settings_labeled_row(tr("settings.location.label"), buttons));
    // The path is shown as it stands at build time; only choose_save_folder changes it later.
    GtkWidget* path = settings_path_label(current_save_folder(settings).string());
    gtk_box_append(GTK_BOX(section.rows), path);
    // One FolderButtons, attached to the box that holds both buttons, serves both click handlers,
    // since both need the same settings, window and label.
    FolderButtons* data =
        attach_owned(buttons, kHandlerData, FolderButtons{settings, window, path});
    g_signal_connect(choose, "clicked", G_CALLBACK(choose_save_folder), data);
    g_signal_connect(reveal, "clicked", G_CALLBACK(reveal_save_folder), data);
    return section.section;
}

void on_share_expiration_selected(GObject* drop_down, GParamSpec*, gpointer data) {
    const auto& settings = *static_cast<AppSettings*>(data);
    unsigned item = selected_item(drop_down);
    // Item 0 stores 0 days and item 1 stores 7, through kShareExpiryDays; an out-of-range item,
    // such as the no-selection value, also stores 0.
    set_share_expiration_days(settings,
                              item < kShareExpiryDays.size() ? kShareExpiryDays[item] : 0);
}

GtkWidget* sharing_section(const AppSettings& settings) {
    SettingsSection section = settings_section(tr("settings.sidebar.sharing"));
    GtkWidget* expiry =
        string_drop_down({tr("settings.expiration.default"), tr("settings.expiration.7")},
                         share_expiry_item(settings_get_string(settings, "shareExpirationDays")));
    g_signal_connect(expiry, "notify::selected", G_CALLBACK(on_share_expiration_selected),
                     attach_owned(expiry, kHandlerData, settings));
    gtk_box_append(GTK_BOX(section.rows),
                   settings_labeled_row(tr("settings.expiration.default"), expiry));
    // uploadFormat uses the same FormatChoice handler as saveFormat, with translated item names in
    // the same PNG-then-JPEG order.
    gtk_box_append(GTK_BOX(section.rows),
                   settings_labeled_row(tr("settings.uploadFormat.label"),
                                        format_drop_down(settings, "uploadFormat",
                                                         {tr("settings.uploadFormat.png"),
                                                          tr("settings.uploadFormat.jpeg")})));
    return section.section;
}

// ---- Annotation defaults --------------------------------------------------

void on_default_tool_selected(GObject* drop_down, GParamSpec*, gpointer data) {
    // The item indexes kDefaultToolItems, the order build_annotation_section lists the tools in,
    // and the tool's name is what gets stored.
    const auto& settings = *static_cast<AppSettings*>(data);
    unsigned item = selected_item(drop_down);
    if (item >= kDefaultToolItems.size()) return;
    settings_set_string(settings, "annotationTool", annotation_tool_name(kDefaultToolItems[item]));
}

struct StrokeScale {
    AppSettings settings;
    // The label beside the scale, rewritten on every move.
    GtkWidget* value_label;
};

void on_stroke_width_changed(GtkRange* scale, gpointer data) {
    const auto& stroke = *static_cast<StrokeScale*>(data);
    // value-changed fires on each step while dragging, so the width is stored each time and the
    // label follows; 22 gives 22 px.
    double width = gtk_range_get_value(scale);
    set_annotation_stroke_width(stroke.settings, width);
    gtk_label_set_text(GTK_LABEL(stroke.value_label), stroke_width_label(width).c_str());
}

void on_annotation_color_set(GObject* button, GParamSpec*, gpointer data) {
    const auto& settings = *static_cast<AppSettings*>(data);
    GdkRGBA color;
    // Alpha is never read: use_alpha is off for this button, and only red, green and blue reach
    // the hex text, so 1, 0, 0 gives #FF0000.
    gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(button), &color);
    settings_put_string(settings, "annotationColorHex",
                        annotation_color_hex(color.red, color.green, color.blue));
    settings_save(settings);
}

}  // namespace

// ---- Shared builders --------------------------------------------------------

SettingsSection settings_section(const std::string& title) {
    // Returns the outer box to append to a page and the inner rows box to append rows to. Rows sit
    // in a zero-spacing box inside the card so their borders meet, and the last-child rule drops
    // the bottom border of the final row.
    GtkWidget* section = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_widget_set_margin_top(section, 8);
    gtk_widget_set_margin_bottom(section, 8);
    gtk_widget_set_margin_start(section, 18);
    gtk_widget_set_margin_end(section, 18);
    GtkWidget* heading = gtk_label_new(title.c_str());
    gtk_widget_add_css_class(heading, "vindara-heading");
    gtk_widget_set_halign(heading, GTK_ALIGN_START);
    gtk_widget_set_margin_start(heading, 6);
    GtkWidget* card = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_add_css_class(card, "vindara-card");
    GtkWidget* rows = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(card), rows);
    gtk_box_append(GTK_BOX(section), heading);
    gtk_box_append(GTK_BOX(section), card);
    return {section, rows};
}

GtkWidget* settings_labeled_row(const std::string& text, GtkWidget* control) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_widget_add_css_class(row, "vindara-row");
    gtk_widget_set_valign(row, GTK_ALIGN_CENTER);
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_widget_set_halign(label, GTK_ALIGN_START);
    gtk_widget_set_valign(label, GTK_ALIGN_CENTER);
    // The label expands and wraps, which pushes the control to the row's end and lets a long
    // translation break onto further lines.
    gtk_widget_set_hexpand(label, true);
    gtk_label_set_wrap(GTK_LABEL(label), true);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_widget_set_valign(control, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(row), label);
    gtk_box_append(GTK_BOX(row), control);
    return row;
}

SettingsCheckRow settings_check_row(const std::string& text, bool active) {
    GtkWidget* check = gtk_check_button_new();
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_widget_set_valign(label, GTK_ALIGN_CENTER);
    gtk_label_set_wrap(GTK_LABEL(label), true);
    gtk_widget_set_hexpand(label, true);
    gtk_widget_set_halign(label, GTK_ALIGN_FILL);
    // The label is the check button's child, so clicking the text toggles the check too.
    gtk_check_button_set_child(GTK_CHECK_BUTTON(check), label);
    gtk_check_button_set_active(GTK_CHECK_BUTTON(check), active);
    gtk_widget_set_valign(check, GTK_ALIGN_CENTER);
    gtk_widget_set_hexpand(check, true);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_valign(row, GTK_ALIGN_CENTER);
    gtk_widget_add_css_class(row, "vindara-row");
    gtk_box_append(GTK_BOX(row), check);
    // Callers connect signals to check, and append or desensitise row.
    return {check, row};
}

GtkWidget* settings_hint_label(const std::string& text) {
    // Unlike a plain start_label, it wraps, and it gets space above and below to sit apart from
    // the rows.
    GtkWidget* label = start_label(text.c_str(), "vindara-hint");
    gtk_label_set_wrap(GTK_LABEL(label), true);
    gtk_widget_set_margin_top(label, 6);
    gtk_widget_set_margin_bottom(label, 6);
    return label;
}

GtkWidget* settings_path_label(const std::string& path) {
    // GTK labels take UTF-8, so g_utf8_make_valid replaces bytes that are not valid UTF-8 in a new
    // string, which GCharPtr holds.
    auto text = GCharPtr::adopt(g_utf8_make_valid(path.data(), static_cast<gssize>(path.size())));
    GtkWidget* label = start_label(text.get(), "vindara-path");
    // Ellipsizing in the middle keeps both the start and the last folder of a long path in view.
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_MIDDLE);
    gtk_widget_set_margin_bottom(label, 10);
    return label;
}

GtkWidget* settings_hero_header() {
    GtkWidget* header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 16);
    gtk_widget_set_margin_top(header, 20);
    gtk_widget_set_margin_bottom(header, 10);
    gtk_widget_set_margin_start(header, 18);
    gtk_widget_set_margin_end(header, 18);
    // The icon is shown only when load_app_icon gives one; otherwise the header holds just the
    // name and version.
    if (auto icon = load_app_icon()) {
        GtkWidget* image = gtk_image_new_from_paintable(icon.get());
        gtk_image_set_pixel_size(GTK_IMAGE(image), 64);
        gtk_box_append(GTK_BOX(header), image);
    }
    GtkWidget* texts = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_widget_set_valign(texts, GTK_ALIGN_CENTER);
    GtkWidget* name = gtk_label_new("Vindara");
    gtk_widget_add_css_class(name, "vindara-hero-title");
    gtk_widget_set_halign(name, GTK_ALIGN_START);
    std::string version_text = "v" + std::string(kVersion);
    GtkWidget* version = gtk_label_new(version_text.c_str());
    gtk_widget_add_css_class(version, "vindara-dim");
    gtk_widget_set_halign(version, GTK_ALIGN_START);
    gtk_box_append(GTK_BOX(texts), name);
    gtk_box_append(GTK_BOX(texts), version);
    gtk_box_append(GTK_BOX(header), texts);
    return header;
}

GtkWidget* wrap_settings_page(GtkWidget* content) {
    // The bottom margin leaves space below the last section when the page is scrolled to the end.
    gtk_widget_set_margin_bottom(content, 32);
    // Content scrolls vertically only when it is taller than the window; horizontal scrolling is
    // off, so the content keeps to the window's width.
    GtkWidget* scrolled = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    gtk_widget_set_vexpand(scrolled, true);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), content);
    GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(page), scrolled);
    return page;
}

void install_settings_card_css() {
    install_display_css(kCardCss, 600);
}

void install_settings_sidebar_css() {
    install_display_css(kSidebarCss, 600);
}

// ---- Pages --------------------------------------------------------------------

GtkWidget* build_annotation_section(const AppSettings& settings) {
    // Holds the default tool, stroke width and colour, each starting from the stored setting.
    SettingsSection section = settings_section(tr("settings.sidebar.annotation"));

    std::vector<std::string> tools;
    for (AnnotationTool tool : kDefaultToolItems)
        tools.push_back(tr("editor.tool." + std::string(annotation_tool_name(tool))));
    GtkWidget* tool =
        string_drop_down(tools, default_tool_item(settings_get_string(settings, "annotationTool")));
    g_signal_connect(tool, "notify::selected", G_CALLBACK(on_default_tool_selected),
                     attach_owned(tool, kHandlerData, settings));
    gtk_box_append(GTK_BOX(section.rows),
                   settings_labeled_row(tr("settings.annotation.tool"), tool));

    double width = settings_annotation_stroke_width(settings);
    GtkWidget* thickness = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    // The scale runs from 2 to 60 in steps of 1; GtkRange clamps a stored width outside that range
    // to the nearest end.
    GtkWidget* scale = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 2, 60, 1);
    gtk_scale_set_draw_value(GTK_SCALE(scale), false);
    gtk_widget_set_size_request(scale, 150, -1);
    gtk_range_set_value(GTK_RANGE(scale), width);
    GtkWidget* value = gtk_label_new(stroke_width_label(width).c_str());
    gtk_widget_add_css_class(value, "vindara-dim");
    // Five characters fit "60 px", so the label keeps its width as the value moves between one and
    // two digits.
    gtk_label_set_width_chars(GTK_LABEL(value), 5);
    gtk_box_append(GTK_BOX(thickness), scale);
    gtk_box_append(GTK_BOX(thickness), value);
    g_signal_connect(scale, "value-changed", G_CALLBACK(on_stroke_width_changed),
                     attach_owned(scale, kHandlerData, StrokeScale{settings, value}));
    gtk_box_append(GTK_BOX(section.rows),
                   settings_labeled_row(tr("settings.annotation.thickness"), thickness));

    AnnotationColor stored = settings_annotation_color(settings);
    // GdkRGBA holds floats, so the stored doubles are narrowed, and alpha is fixed at fully
    // opaque.
    GdkRGBA rgba{static_cast<float>(stored.red), static_cast<float>(stored.green),
                 static_cast<float>(stored.blue), 1.0f};
    GtkWidget* color = gtk_color_button_new_with_rgba(&rgba);
    gtk_color_chooser_set_use_alpha(GTK_COLOR_CHOOSER(color), false);
    // notify::rgba is connected only after the button is made with the stored colour, so only the
    // user's changes are saved.
    g_signal_connect(color, "notify::rgba", G_CALLBACK(on_annotation_color_set),
                     attach_owned(color, kHandlerData, settings));
    gtk_box_append(GTK_BOX(section.rows),
                   settings_labeled_row(tr("settings.annotation.color"), color));
    return section.section;
}

GtkWidget* build_general_page(const AppSettings& settings, GtkWindow* window) {
    install_settings_card_css();
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // Sections run top to bottom: header, general, capture, saving, annotation and sharing.
    gtk_box_append(GTK_BOX(box), settings_hero_header());
    gtk_box_append(GTK_BOX(box), general_section(settings));
    gtk_box_append(GTK_BOX(box), capture_section(settings));
    // Only the saving section needs the window, as the parent of the folder chooser.
    gtk_box_append(GTK_BOX(box), saving_section(settings, window));
    gtk_box_append(GTK_BOX(box), build_annotation_section(settings));
    gtk_box_append(GTK_BOX(box), sharing_section(settings));
    return wrap_settings_page(box);
}

GtkWidget* build_legal_page() {
    install_settings_card_css();
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    SettingsSection section = settings_section(tr("settings.legal.section"));
    // One row per entry of legal_link_rows, in order: a heading, wrapped text, then a link button
    // that opens the entry's address.
    for (const LegalLink& link : legal_link_rows()) {
        GtkWidget* row = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
        gtk_widget_add_css_class(row, "vindara-row");
        GtkWidget* heading =
            gtk_label_new(translated_or(link.heading_key, link.heading_fallback).c_str());
        gtk_widget_set_halign(heading, GTK_ALIGN_START);
        gtk_widget_add_css_class(heading, "heading");
        GtkWidget* text = gtk_label_new(translated_or(link.text_key, link.text_fallback).c_str());
        gtk_widget_set_halign(text, GTK_ALIGN_START);
        gtk_label_set_xalign(GTK_LABEL(text), 0);
        gtk_label_set_wrap(GTK_LABEL(text), true);
        gtk_widget_add_css_class(text, "vindara-hint");
        // The address is copied into a std::string because a string_view need not end in a NUL,
        // and the link button takes a C string.
        std::string url(link.url);
        GtkWidget* button = gtk_link_button_new_with_label(
            url.c_str(), translated_or(link.link_key, link.link_fallback).c_str());
        gtk_widget_add_css_class(button, "vindara-legal-link");
        gtk_widget_set_halign(button, GTK_ALIGN_START);
        gtk_box_append(GTK_BOX(row), heading);
        gtk_box_append(GTK_BOX(row), text);
        gtk_box_append(GTK_BOX(row), button);
        gtk_box_append(GTK_BOX(section.rows), row);
    }
    gtk_box_append(GTK_BOX(box), section.section);
    GtkWidget* hint = settings_hint_label(tr("settings.legal.hint"));
    // Side margins of 18 line the hint up with the margins of the section above.
    gtk_widget_set_margin_start(hint, 18);
    gtk_widget_set_margin_end(hint, 18);
    gtk_widget_set_margin_top(hint, 2);
    gtk_box_append(GTK_BOX(box), hint);
    return wrap_settings_page(box);
}

}  // namespace vindara
