#pragma once
// The shares window: the user's past shares as cards that copy, open and
// delete them. Built once by the dispatcher, hidden when closed, presented
// again later. Main thread only.

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>

#include "sharing/share_cards.h"

namespace vindara {

struct SharesWindow {
    GtkWidget* window = nullptr;       // owned through `owner`
    GtkWidget* title_label = nullptr;  // the header bar's title
    GtkWidget* cards_box = nullptr;    // the rows of cards
    // The history and the deletes in flight, shared with every card.
    std::shared_ptr<SharesState> state;

    struct Destroyer {
        void operator()(GtkWindow* window) const { gtk_window_destroy(window); }
    };
    std::unique_ptr<GtkWindow, Destroyer> owner;
};

// Builds the window without showing it, on the history at `history_path`
// (the user's own when empty). Its cards come with the first presentation.
SharesWindow build_shares_window(GtkApplication* application,
                                 std::filesystem::path history_path = {});
// Presents the window at once and reads the history afresh on a worker; the
// cards are rebuilt when the read is in (the ones shown before stay until
// then).
void present_shares_window(SharesWindow& window);
// The title in the current language; the history read afresh and the cards
// rebuilt, so dates and texts follow the language too.
void relocalize_shares_window(SharesWindow& window);
// Whether a read of the history, or cards made from it, are still on their
// way to the window.
bool shares_window_filling(const SharesWindow& window);
// Whether the window still belongs to `application` (a window whose
// application went away is built anew).
bool shares_window_belongs_to(const SharesWindow& window, GtkApplication* application);

}  // namespace vindara
