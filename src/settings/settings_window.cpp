/*
 * Builds the settings window and the calls that steer it once it exists. build_settings_window
 * sizes the window from the first monitor, puts the three pages in a crossfading stack and adds a
 * sidebar list box whose row index picks a page name from kSettingsPages. Selecting a row switches
 * the stack, so select_settings_page moves the sidebar and the stack together. Hiding the window
 * and closing it both cancel the active recorder. Closing also resets the owned window, after
 * which present_settings_window does nothing and settings_window_visible returns false.
 */
#include "settings/settings_window.h"

#include <array>

#include "settings/recorders.h"
#include "settings/settings_rules.h"
#include "settings/settings_ui.h"
#include "utilities/icons.h"
#include "utilities/l10n.h"

namespace vindara {
namespace {

// Reads the pixel size of the monitor at position 0 in the display's list, or returns none when
// there is no display or no monitor; settings_window_size turns this into the window's default
// size. g_list_model_get_item hands back a new reference, which the adopted pointer releases when
// the function returns.
std::optional<std::array<int, 2>> first_monitor_size() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    GListModel* monitors = gdk_display_get_monitors(display);
    if (g_list_model_get_n_items(monitors) == 0) return std::nullopt;
    auto monitor =
        GObjectPtr<GdkMonitor>::adopt(static_cast<GdkMonitor*>(g_list_model_get_item(monitors, 0)));
    GdkRectangle geometry;
    gdk_monitor_get_geometry(monitor.get(), &geometry);
    return std::array<int, 2>{geometry.width, geometry.height};
}

// A row's position must equal the position of its page name in kSettingsPages, because the index
// is the only link between them. A null row (a deselection) or an index outside the table leaves
// the stack showing what it shows.
void on_settings_nav_row_selected(GtkListBox*, GtkListBoxRow* row, gpointer stack) {
    if (!row) return;
    int index = gtk_list_box_row_get_index(row);
    if (index < 0 || static_cast<std::size_t>(index) >= kSettingsPages.size()) return;
    // Copied into a std::string so the name handed to GTK ends in a null character.
    std::string name(kSettingsPages[static_cast<std::size_t>(index)]);
    gtk_stack_set_visible_child_name(GTK_STACK(stack), name.c_str());
}

// A hidden window keeps no recorder armed: it would swallow every capture
// shortcut with nothing on screen to say so.
void on_settings_window_hidden(GtkWidget*, gpointer) {
    cancel_active_recorder();
}

// settings_page_row maps a page name to its row; an unknown name falls back to row 0. Once the
// row-selected handler is connected, selecting a row also switches the stack.
void select_row(GtkWidget* navigation, std::string_view page) {
    GtkListBoxRow* row = gtk_list_box_get_row_at_index(GTK_LIST_BOX(navigation),
                                                       settings_page_row(page).value_or(0));
    if (row) gtk_list_box_select_row(GTK_LIST_BOX(navigation), row);
}

// Fixed at 168 pixels wide, with the brand row (icon only when load_app_icon returns one, then the
// name) above the navigation list.
GtkWidget* sidebar(GtkWidget* navigation) {
    GtkWidget* panel = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_add_css_class(panel, "vindara-settings-sidebar-panel");
    gtk_widget_set_size_request(panel, 168, -1);
    GtkWidget* brand = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    gtk_widget_add_css_class(brand, "vindara-settings-brand");
    gtk_widget_set_margin_top(brand, 16);
    gtk_widget_set_margin_bottom(brand, 8);
    gtk_widget_set_margin_start(brand, 14);
    gtk_widget_set_margin_end(brand, 14);
    if (auto icon = load_app_icon()) {
        GtkWidget* image = gtk_image_new_from_paintable(icon.get());
        gtk_image_set_pixel_size(GTK_IMAGE(image), 28);
        gtk_box_append(GTK_BOX(brand), image);
    }
    GtkWidget* name = gtk_label_new("Vindara");
    gtk_widget_add_css_class(name, "vindara-settings-brand-name");
    gtk_widget_set_halign(name, GTK_ALIGN_START);
    gtk_box_append(GTK_BOX(brand), name);
    gtk_box_append(GTK_BOX(panel), brand);
    gtk_box_append(GTK_BOX(panel), navigation);
    return panel;
}

}  // namespace

// Order matters: the pages exist before the stack takes them, the rows exist before one is
// selected, and the handler is connected before that selection so the sidebar and the stack agree
// from the start.
SettingsWindow build_settings_window(GtkApplication* application, std::string_view page,
                                     std::optional<ShortcutBindingState> status,
                                     ShortcutBackend backend) {
    install_settings_sidebar_css();
    SettingsWindowSize size = settings_window_size(first_monitor_size());

    SettingsWindow result;
    result.settings = shared_settings();
    // An application that is not registered (yet) cannot take windows.
    GtkWidget* window = application && g_application_get_is_registered(G_APPLICATION(application))
                            ? gtk_application_window_new(application)
                            : gtk_window_new();
    // result owns the window from here; close_settings_window resets this pointer to end it.
    result.window = OwnedWindow::adopt(GTK_WINDOW(window));
    gtk_window_set_title(GTK_WINDOW(window), tr("menu.settings").c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), size.width, size.height);
    gtk_widget_add_css_class(window, "vindara-settings");
    gtk_window_set_icon_name(GTK_WINDOW(window), "dev.tormel.vindara");
    GtkWidget* header = gtk_header_bar_new();

    // The window is passed so the General page's folder dialog has a parent.
    result.general_page = build_general_page(result.settings, GTK_WINDOW(window));
    result.shortcuts = build_shortcuts_page(result.settings, status, backend);

    GtkWidget* stack = gtk_stack_new();
    result.stack = stack;
    gtk_stack_set_transition_type(GTK_STACK(stack), GTK_STACK_TRANSITION_TYPE_CROSSFADE);
    gtk_widget_set_hexpand(stack, true);
    gtk_widget_set_vexpand(stack, true);
    gtk_stack_add_titled(GTK_STACK(stack), result.general_page, "general",
                         tr("settings.sidebar.general").c_str());
    gtk_stack_add_titled(GTK_STACK(stack), result.shortcuts.page.get(), "shortcuts",
                         tr("settings.shortcuts.section").c_str());
    gtk_stack_add_titled(GTK_STACK(stack), build_legal_page(), "legal",
                         tr("settings.legal.section").c_str());
    // One resolved name serves both the stack and the sidebar, so the two open on the same page.
    std::string initial(initial_settings_page(page));
    gtk_stack_set_visible_child_name(GTK_STACK(stack), initial.c_str());

    GtkWidget* navigation = gtk_list_box_new();
    result.navigation = navigation;
    gtk_widget_add_css_class(navigation, "vindara-settings-nav");
    gtk_list_box_set_selection_mode(GTK_LIST_BOX(navigation), GTK_SELECTION_SINGLE);
    // These keys must stay in the same order as the stack's pages and kSettingsPages, since a
    // row's index is what picks the page.
    for (const char* key :
         {"settings.sidebar.general", "settings.shortcuts.section", "settings.legal.section"}) {
        GtkWidget* label = gtk_label_new(tr(key).c_str());
        gtk_widget_set_halign(label, GTK_ALIGN_START);
        gtk_widget_set_margin_start(label, 10);
        gtk_widget_set_margin_end(label, 10);
        gtk_widget_set_margin_top(label, 6);
        gtk_widget_set_margin_bottom(label, 6);
        gtk_list_box_append(GTK_LIST_BOX(navigation), label);
    }
    // The stack outlives no row: both belong to the window.
    g_signal_connect(navigation, "row-selected", G_CALLBACK(on_settings_nav_row_selected), stack);
    // Selecting after the connect also runs the handler, which sets the same visible page again;
    // this is harmless.
    select_row(navigation, initial);

    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_box_append(GTK_BOX(content), sidebar(navigation));
    gtk_box_append(GTK_BOX(content), gtk_separator_new(GTK_ORIENTATION_VERTICAL));
    gtk_box_append(GTK_BOX(content), stack);

    GtkWidget* title = gtk_label_new(tr("menu.settings").c_str());
    gtk_header_bar_set_title_widget(GTK_HEADER_BAR(header), title);
    gtk_window_set_titlebar(GTK_WINDOW(window), header);
    gtk_window_set_child(GTK_WINDOW(window), content);
    // Closing only hides, so the widgets and the page shown survive until the window is presented
    // again; the hide handler then stops any recorder.
    gtk_window_set_hide_on_close(GTK_WINDOW(window), true);
    g_signal_connect(window, "hide", G_CALLBACK(on_settings_window_hidden), nullptr);
    return result;
}

void select_settings_page(SettingsWindow& window, std::string_view page) {
    if (!settings_page_row(page)) return;
    std::string name(page);
    // Both checks pass before anything changes, so the stack and the sidebar never end up on
    // different pages.
    if (!gtk_stack_get_child_by_name(GTK_STACK(window.stack), name.c_str())) return;
    gtk_stack_set_visible_child_name(GTK_STACK(window.stack), name.c_str());
    select_row(window.navigation, page);
}

std::string current_settings_page(const SettingsWindow& window) {
    const char* name =
        window.stack ? gtk_stack_get_visible_child_name(GTK_STACK(window.stack)) : nullptr;
    return name ? name : "general";
}

void present_settings_window(SettingsWindow& window) {
    if (window.window) gtk_window_present(window.window.get());
}

bool settings_window_visible(const SettingsWindow& window) {
    return window.window && gtk_widget_get_visible(GTK_WIDGET(window.window.get()));
}

void close_settings_window(SettingsWindow& window) {
    // Cancelled here directly, before the window is dropped, rather than left to the hide handler.
    cancel_active_recorder();
    window.window.reset();
}

void set_shortcuts_unavailable_hint(SettingsWindow& window,
                                    std::optional<ShortcutBindingState> status) {
    set_shortcuts_status(window.shortcuts, status);
}

}  // namespace vindara
