/*
 * Builds and shows the about window: a centred column with the app icon, the name, the version,
 * the platform line and a card of link rows, each a flat button that opens a web page.
 * install_about_css registers two stylesheets through install_display_css. One, at fallback
 * priority, defines the accent colour; the other, at priority 600, styles the window's own
 * classes. Each link row keeps its address as object data under kLinkKey, and open_row_link reads
 * it back when the row is clicked. Escape closes the window through a key controller attached to
 * it.
 */
#include "app/about.h"

#include "app/command_line.h"
#include "app/dispatcher.h"
#include "telemetry/crash_reports.h"
#include "utilities/display_css.h"
#include "utilities/glib_ptr.h"
#include "utilities/icons.h"
#include "utilities/l10n.h"
#include "utilities/link_open.h"

namespace vindara {

namespace {

// The class names here must match those that link_row and show_about_window add. The row label
// uses @accent_color, which kAccentFallbackCss defines when the theme has none.
constexpr const char* kAboutCss = R"(
window.vindara-about-window { background-color: @theme_bg_color; }
.vindara-about-title { font-size: 26px; font-weight: 800; }
.vindara-about-dim { opacity: 0.62; font-size: 13px; }
.vindara-about-platform { opacity: 0.5; font-size: 11px; }
.vindara-about-card { background-color: @theme_base_color; border: 1px solid alpha(@theme_fg_color, 0.12); border-radius: 10px; }
.vindara-about-row { background: none; box-shadow: none; padding: 0; border-radius: 9px; }
.vindara-about-row:hover { background-color: alpha(@theme_selected_bg_color, 0.16); }
.vindara-about-row-label { font-size: 13px; color: @accent_color; padding: 11px 14px; }
.vindara-about-arrow { opacity: 0.55; margin-right: 12px; }
.vindara-about-divider { min-height: 1px; margin: 0 14px; background-color: alpha(@theme_fg_color, 0.10); }
)";

// The link rows take the theme's accent colour, but GTK's own theme (and
// other themes of its generation) define none, and a rule naming an undefined
// colour paints white: the rows' text vanished on a white card. A name is
// looked up from the highest priority down, so this definition, below every
// theme, only ever answers where the theme has none. The selection colour
// drawn towards the text colour keeps a link's hue and reads on the theme's
// own background, light or dark.
constexpr const char* kAccentFallbackCss =
    "@define-color accent_color mix(@theme_selected_bg_color, @theme_fg_color, 0.35);";

// link_row stores a copy of the address under this key and open_row_link reads it back. A key
// changed on one side only leaves every click doing nothing.
constexpr const char* kLinkKey = "vindara-link";

// Returning true keeps Escape from reaching other handlers. Any other key returns false and goes
// on to the window's widgets.
gboolean on_about_key_pressed(GtkEventControllerKey* keys, guint keyval, guint, GdkModifierType,
                              gpointer) {
    if (keyval != GDK_KEY_Escape) return false;
    // The controller belongs to the window, so it never outlives it and holds
    // no reference of its own to it.
    GtkWidget* window = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(keys));
    if (window) gtk_window_close(GTK_WINDOW(window));
    return true;
}

// The address is copied with g_strdup and freed with g_free when the row goes, so the caller's
// string may be dropped at once. The click handler gets no user data and finds the link on the
// clicked button itself.
GtkWidget* link_row(const std::string& label, const std::string& address) {
    GtkWidget* row = gtk_button_new();
    gtk_button_set_has_frame(GTK_BUTTON(row), false);
    gtk_widget_add_css_class(row, "vindara-about-row");
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    GtkWidget* text = gtk_label_new(label.c_str());
    gtk_widget_add_css_class(text, "vindara-about-row-label");
    gtk_label_set_xalign(GTK_LABEL(text), 0);
    gtk_widget_set_hexpand(text, true);
    GtkWidget* arrow = gtk_image_new_from_icon_name("go-next-symbolic");
    gtk_image_set_pixel_size(GTK_IMAGE(arrow), 12);
    gtk_widget_add_css_class(arrow, "vindara-about-arrow");
    gtk_box_append(GTK_BOX(box), text);
    gtk_box_append(GTK_BOX(box), arrow);
    gtk_button_set_child(GTK_BUTTON(row), box);
    g_object_set_data_full(G_OBJECT(row), kLinkKey, g_strdup(address.c_str()), g_free);
    g_signal_connect(row, "clicked", G_CALLBACK(open_row_link), nullptr);
    return row;
}

}  // namespace

// The machine part is fixed text, not read from the system: "Linux" gives "Linux · x86_64".
std::string about_platform_line(const std::string& os_name) {
    return os_name + " \u00b7 x86_64";
}

// A button that carries no link data, such as one not built by link_row, does nothing when
// clicked.
void open_row_link(GtkButton* row, gpointer) {
    const auto* link = static_cast<const char*>(g_object_get_data(G_OBJECT(row), kLinkKey));
    if (link) open_link(link);
}

// The fallback priority puts the accent definition below every theme, so a theme's own
// accent_color always wins.
void install_about_css() {
    install_display_css(kAccentFallbackCss, GTK_STYLE_PROVIDER_PRIORITY_FALLBACK);
    install_display_css(kAboutCss, 600);
}

void show_about_window(GtkWindow* parent) {
    install_about_css();
    GtkWidget* window = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(window), tr("menu.about").c_str());
    // A height of -1 leaves the height to the content; only the width starts at 400.
    gtk_window_set_default_size(GTK_WINDOW(window), 400, -1);
    gtk_window_set_resizable(GTK_WINDOW(window), false);
    gtk_window_set_icon_name(GTK_WINDOW(window), "dev.tormel.vindara");
    gtk_window_set_modal(GTK_WINDOW(window), true);
    gtk_widget_add_css_class(window, "vindara-about-window");
    if (parent) gtk_window_set_transient_for(GTK_WINDOW(window), parent);

    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_halign(content, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(content, GTK_ALIGN_CENTER);
    gtk_widget_set_size_request(content, 320, -1);
    gtk_widget_set_margin_top(content, 28);
    gtk_widget_set_margin_bottom(content, 24);
    gtk_widget_set_margin_start(content, 28);
    gtk_widget_set_margin_end(content, 28);

    // Without an app icon the column starts with the title, and the rest of the layout is
    // unchanged.
    if (GObjectPtr<GdkPaintable> icon = load_app_icon()) {
        GtkWidget* image = gtk_image_new_from_paintable(icon.get());
        gtk_image_set_pixel_size(GTK_IMAGE(image), 76);
        gtk_widget_set_halign(image, GTK_ALIGN_CENTER);
        gtk_box_append(GTK_BOX(content), image);
    }
    GtkWidget* title = gtk_label_new("Vindara");
    gtk_widget_add_css_class(title, "vindara-about-title");
    gtk_widget_set_margin_top(title, 16);
    gtk_box_append(GTK_BOX(content), title);

    std::string version_text = tr("settings.legal.version") + " " + std::string(kVersion);
    GtkWidget* version = gtk_label_new(version_text.c_str());
    gtk_widget_add_css_class(version, "vindara-about-dim");
    gtk_widget_set_margin_top(version, 4);
    gtk_box_append(GTK_BOX(content), version);

    GtkWidget* platform = gtk_label_new(about_platform_line(os_pretty_name()).c_str());
    gtk_widget_add_css_class(platform, "vindara-about-platform");
    gtk_widget_set_margin_top(platform, 2);
    gtk_box_append(GTK_BOX(content), platform);

    GtkWidget* card = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_add_css_class(card, "vindara-about-card");
    gtk_widget_set_margin_top(card, 20);
    // Each entry pairs a translation key for the label with the action whose page web_page_url
    // returns.
    const std::pair<const char*, MenuAction> rows[] = {
        {"menu.privacy", MenuAction::Privacy},
        {"menu.terms", MenuAction::Terms},
        {"menu.support", MenuAction::Help},
        {"menu.feedback", MenuAction::Feedback},
    };
    // A divider goes only between rows, so the four rows get three dividers.
    bool first = true;
    for (const auto& [key, action] : rows) {
        if (!first) {
            GtkWidget* divider = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
            gtk_widget_add_css_class(divider, "vindara-about-divider");
            gtk_box_append(GTK_BOX(card), divider);
        }
        first = false;
        gtk_box_append(GTK_BOX(card), link_row(tr(key), web_page_url(action)));
    }
    gtk_box_append(GTK_BOX(content), card);

    // The controller is added to the window itself, so on_about_key_pressed finds that window
    // through gtk_event_controller_get_widget.
    GtkEventController* keys = gtk_event_controller_key_new();
    g_signal_connect(keys, "key-pressed", G_CALLBACK(on_about_key_pressed), nullptr);
    gtk_widget_add_controller(window, keys);

    gtk_window_set_child(GTK_WINDOW(window), content);
    gtk_window_present(GTK_WINDOW(window));
}

}  // namespace vindara
