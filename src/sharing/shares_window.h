#pragma once
// The shares window as the agent core uses it.

#include <gtk/gtk.h>

namespace vindara {

struct SharesWindow {
    GtkWidget* window = nullptr;
};

SharesWindow build_shares_window(GtkApplication* application);
// Reloads the history from disk, rebuilds the cards, presents the window.
void present_shares_window(SharesWindow& window);
void relocalize_shares_window(SharesWindow& window);

}  // namespace vindara
