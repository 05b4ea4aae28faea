#pragma once
// The pieces every settings page is made of (sections, rows, hints, the
// header, the scrolled page and the two style sheets) and the General and
// Legal pages. Every control writes its setting at once; nothing waits for an
// Apply button. GTK main thread only.

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "settings/app_settings.h"

namespace vindara {

// Keeps `value` alive as long as `object` is: handler data owned by the
// widget it serves, freed when the widget goes.
template <typename T>
T* attach_owned(gpointer object, const char* key, T value) {
    auto owned = std::make_unique<T>(std::move(value));
    T* raw = owned.get();
    g_object_set_data_full(G_OBJECT(object), key, owned.release(),
                           [](gpointer data) { std::unique_ptr<T>(static_cast<T*>(data)); });
    return raw;
}

struct SettingsSection {
    GtkWidget* section = nullptr;  // heading above a card
    GtkWidget* rows = nullptr;     // the card's box that rows are appended to
};

SettingsSection settings_section(const std::string& title);
GtkWidget* settings_labeled_row(const std::string& text, GtkWidget* control);
struct SettingsCheckRow {
    GtkWidget* check = nullptr;
    GtkWidget* row = nullptr;
};
SettingsCheckRow settings_check_row(const std::string& text, bool active);
GtkWidget* settings_hint_label(const std::string& text);
GtkWidget* settings_path_label(const std::string& path);
GtkWidget* settings_hero_header();
// The content in a vertically scrolling page.
GtkWidget* wrap_settings_page(GtkWidget* content);

// Once per process each, on the default display; nothing without one.
void install_settings_card_css();
void install_settings_sidebar_css();

// The first page: language, launch at login, tray, analytics, capture,
// saving, annotation defaults and sharing. `window` parents the folder dialog.
GtkWidget* build_general_page(const AppSettings& settings, GtkWindow* window);
// The General page's annotation section: default tool, thickness, colour.
GtkWidget* build_annotation_section(const AppSettings& settings);
// The third page: the five links to the product site's legal and help pages.
GtkWidget* build_legal_page();

}  // namespace vindara
