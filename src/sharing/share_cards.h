#pragma once
// The cards of the shares window and their handlers: copy the link, open it,
// and delete the share (confirmation, worker, 100 ms poller, outcome alert).
// Main thread only.

#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "sharing/share_history.h"
#include "utilities/cairo_image.h"
#include "utilities/glib_ptr.h"

namespace vindara {

// A card's thumbnail, decoded once and kept across rebuilds while its record
// stays in the history.
struct CardThumbnail {
    bool ready = false;    // decoding has finished (on a worker)
    bool decoded = false;  // and the bytes were an image
    std::uint32_t width = 0;   // the decoded image, at most 480 on its longer side
    std::uint32_t height = 0;
    // The image already resampled to the device pixels it covers in its area,
    // for the area size and scale factor it was made for.
    CairoSurfacePtr drawn;
    int drawn_width = 0;
    int drawn_height = 0;
    int drawn_scale = 0;
};

// The rows of one rebuild and the part of them that has cards now; the time
// and offset are those of the rebuild, so every card of it tells the same.
struct CardRows {
    std::vector<std::vector<std::size_t>> indices;
    std::chrono::system_clock::time_point now;
    std::int64_t utc_offset = 0;
    // Rows [first, end) are built (their widgets in `built`, in order),
    // between a stand-in for the rows above and one for the rows below.
    std::size_t first = 0;
    std::size_t end = 0;
    std::deque<GtkWidget*> built;  // not owned
    GtkWidget* above = nullptr;    // not owned
    GtkWidget* below = nullptr;    // not owned
    int row_height = 0;            // of a built row, once measured
};

// What the window and every card share.
struct SharesState {
    std::filesystem::path history_path;
    ShareHistory history;  // the window's copy, read afresh before every change
    // Ids whose delete this process is running. Kept in memory only: a record
    // can never be stuck as "deleting" by a process that ended mid-delete.
    std::set<std::string> deletes_in_flight;
    GtkWindow* window = nullptr;     // not owned
    GtkWidget* cards_box = nullptr;  // not owned
    // By record id and thumbnail bytes: those of the cards built since the
    // last rebuild, and those of the cards before it, taken over as the same
    // records get their cards again.
    std::map<std::string, std::shared_ptr<CardThumbnail>> thumbnails;
    std::map<std::string, std::shared_ptr<CardThumbnail>> earlier_thumbnails;
    std::vector<SourceHandle> delete_pollers;
    // The history is read and changed on the history worker, so that the
    // window shows at once and never waits for the disk; the cards are
    // rebuilt from the outcome of the newest request only (each moves the
    // generation on), which holds every change asked for before it.
    std::uint64_t history_generation = 0;
    std::size_t history_requests = 0;  // reads and changes not yet back
    // Thumbnails are decoded on a worker as well; their areas are drawn again
    // when a batch is done.
    std::size_t thumbnail_batches_running = 0;
    // Only the rows near the visible part of the list have cards, so a
    // history of thousands of records costs what a few screens do. `rows`
    // says which, `card_rows` is the pending turn that brings them in line
    // with the list's position, and `scrolling` the list's vertical
    // adjustment (none before the cards box is in a scrolled window: every
    // row is then built).
    CardRows rows;
    SourceHandle card_rows;
    GtkAdjustment* scrolling = nullptr;  // not owned
    std::vector<SignalConnection> scroll_watch;
};

// The thumbnail bytes decoded (PNG) and brought down to at most 480 pixels on
// the longer side; none when they do not decode.
std::optional<RgbaImage> decode_card_thumbnail(std::span<const std::uint8_t> bytes);

// Replaces the cards with ones made from the state's history: the empty text,
// or rows of two cards, those near the visible part of the list only, built
// and dropped as it scrolls.
void rebuild_share_cards(const std::shared_ptr<SharesState>& state);

// Keeps the rows near the visible part of the scrolled list `scrolled`, which
// holds the state's cards box, built as it moves or changes size.
void watch_share_card_scrolling(const std::shared_ptr<SharesState>& state,
                                GtkScrolledWindow* scrolled);

// Reads the history file on the history worker (after the changes queued
// before) and, back on the main thread, takes it as the state's history and
// rebuilds the cards, unless the state is gone or a newer request was made
// meanwhile. Until the first read is in, the cards box stays as it is
// (empty at first, never the empty-history text).
void reload_share_cards(const std::shared_ptr<SharesState>& state);

// A frameless button showing the named icon at 14 px, with the tooltip and
// the "vindara-share-action" class (and "vindara-share-delete" for delete).
GtkWidget* make_share_action_button(const char* icon_name, const std::string& tooltip,
                                    bool is_delete);

// Once per process, on the default display.
void install_share_card_css();

// Starts the delete of `kept` as if the user had confirmed it: its card is
// disabled at once, the file marks it "deleting", and the delete worker and
// its poller start; the outcome puts it back or removes it, then says so.
void confirm_share_delete(const std::shared_ptr<SharesState>& state, const ShareRecord& kept);

}  // namespace vindara
