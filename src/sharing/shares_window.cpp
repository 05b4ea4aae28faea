#include "sharing/shares_window.h"

#include <utility>

#include "utilities/l10n.h"

namespace vindara {

namespace {

// The file is read on a worker: the window is drawn at once, and its cards
// follow as soon as the read is in.
void reload_and_rebuild(SharesWindow& window) { reload_share_cards(window.state); }

}  // namespace

SharesWindow build_shares_window(GtkApplication* application,
                                 std::filesystem::path history_path) {
    install_share_card_css();
    if (history_path.empty()) history_path = default_share_history_path();

    SharesWindow shares;
    const std::string title = tr("shares.window.title");
    GtkWidget* window = application ? gtk_application_window_new(application) : gtk_window_new();
    shares.window = window;
    shares.owner.reset(GTK_WINDOW(window));
    gtk_window_set_title(GTK_WINDOW(window), title.c_str());
    gtk_window_set_icon_name(GTK_WINDOW(window), "dev.tormel.vindara");

    GtkWidget* header = gtk_header_bar_new();
    shares.title_label = gtk_label_new(title.c_str());
    gtk_widget_add_css_class(shares.title_label, "title");
    gtk_header_bar_set_title_widget(GTK_HEADER_BAR(header), shares.title_label);
    gtk_window_set_titlebar(GTK_WINDOW(window), header);

    shares.cards_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_margin_top(shares.cards_box, 16);
    gtk_widget_set_margin_bottom(shares.cards_box, 16);
    gtk_widget_set_margin_start(shares.cards_box, 16);
    gtk_widget_set_margin_end(shares.cards_box, 16);

    GtkWidget* scrolled = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    gtk_widget_set_vexpand(scrolled, TRUE);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), shares.cards_box);
    gtk_window_set_child(GTK_WINDOW(window), scrolled);

    gtk_window_set_default_size(GTK_WINDOW(window), 640, 560);
    gtk_window_set_hide_on_close(GTK_WINDOW(window), TRUE);

    shares.state = std::make_shared<SharesState>();
    shares.state->history_path = history_path;
    shares.state->history.path = history_path;
    shares.state->window = GTK_WINDOW(window);
    shares.state->cards_box = shares.cards_box;
    watch_share_card_scrolling(shares.state, GTK_SCROLLED_WINDOW(scrolled));
    // The cards come from the read that presenting the window starts.
    return shares;
}

void present_shares_window(SharesWindow& window) {
    // Shown first: the read of a large history shares the allocator with
    // the window's first layout, which would otherwise wait on it.
    gtk_window_present(GTK_WINDOW(window.window));
    reload_and_rebuild(window);
}

void relocalize_shares_window(SharesWindow& window) {
    const std::string title = tr("shares.window.title");
    gtk_window_set_title(GTK_WINDOW(window.window), title.c_str());
    gtk_label_set_text(GTK_LABEL(window.title_label), title.c_str());
    reload_and_rebuild(window);
}

bool shares_window_filling(const SharesWindow& window) {
    return window.state && (window.state->history_requests > 0 || window.state->card_rows.active());
}

bool shares_window_belongs_to(const SharesWindow& window, GtkApplication* application) {
    return window.window &&
           gtk_window_get_application(GTK_WINDOW(window.window)) == application;
}

}  // namespace vindara
