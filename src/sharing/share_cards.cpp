#include "sharing/share_cards.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <utility>

#include "settings/app_settings.h"
#include "sharing/share_card_rules.h"
#include "sharing/share_errors.h"
#include "sharing/share_history_queue.h"
#include "sharing/share_jobs.h"
#include "sharing/share_upload_flow.h"
#include "telemetry/analytics_client.h"
#include "telemetry/installation_id.h"
#include "utilities/channel.h"
#include "utilities/display_css.h"
#include "utilities/glib_ptr.h"
#include "utilities/gtk_compat.h"
#include "utilities/image_resize.h"
#include "utilities/l10n.h"
#include "utilities/link_open.h"
#include "utilities/links.h"
#include "utilities/png_decoding.h"
#include "utilities/thread.h"
#include "utilities/timestamps.h"
#include "utilities/workers.h"

namespace vindara {

namespace {

constexpr unsigned kDeletePollIntervalMs = 100;
// The agent never makes a thumbnail of more pixels than 880 by 880; one a
// hand-edited file claims larger is refused from its header, never decoded,
// so fifty hostile pictures cost no more than fifty real ones.
constexpr std::size_t kMaxThumbnailDecodedBytes =
    std::size_t(kShareThumbnailMaxSide) * kShareThumbnailMaxSide * 4;

constexpr const char* kShareCardCss = R"css(
.vindara-share-card { background-color: @theme_base_color; border: 1px solid alpha(@theme_fg_color, 0.12); border-radius: 12px; }
.vindara-share-thumbnail { border-radius: 8px; background-color: alpha(@theme_fg_color, 0.05); }
.vindara-share-thumb-empty { opacity: 0.35; }
.vindara-share-date { font-size: 0.88em; opacity: 0.62; margin-left: 2px; }
.vindara-share-action { min-width: 28px; min-height: 24px; padding: 0; border-radius: 6px; background: none; box-shadow: none; }
.vindara-share-action:hover { background-color: alpha(@theme_selected_bg_color, 0.22); }
.vindara-share-delete { color: #e01b24; }
)css";

// ---- Thumbnails ---------------------------------------------------------------

std::string thumbnail_key(const ShareRecord& record) {
    // Records read from the file, as the window's always are, hold their
    // thumbnail as its base64 text; that text stands for the bytes.
    std::string made;
    std::string_view text = record.thumbnail->stored_base64();
    if (text.empty()) text = made = record.thumbnail->base64();
    const std::size_t hash = std::hash<std::string_view>{}(text);
    return record.id + "/" + std::to_string(text.size()) + "/" + std::to_string(hash);
}

// The device size the image takes when it covers a `width` x `height` area.
ImageSize covering_size(const ThumbnailPlacement& placement, std::uint32_t width,
                        std::uint32_t height, int scale) {
    const double factor = placement.scale * std::max(scale, 1);
    auto side = [factor](std::uint32_t length) {
        return std::max<std::uint32_t>(1, std::uint32_t(std::lround(length * factor)));
    };
    return {side(width), side(height)};
}

// The decoded image resampled for the area; empty when nothing can be drawn.
RgbaImage image_for_area(const RgbaImage& image, int width, int height, int scale) {
    const auto placement =
        place_share_thumbnail(width, height, scale, int(image.width), int(image.height));
    if (!placement) return {};
    return resize_lanczos3(image, covering_size(*placement, image.width, image.height, scale));
}

void store_drawn(CardThumbnail& thumbnail, const RgbaImage& drawn, int width, int height,
                 int scale) {
    thumbnail.drawn = drawn.empty() ? nullptr : image_to_cairo_surface(drawn);
    thumbnail.drawn_width = width;
    thumbnail.drawn_height = height;
    thumbnail.drawn_scale = scale;
}

struct ThumbnailDraw {
    std::weak_ptr<SharesState> state;
    std::string id;
    std::shared_ptr<CardThumbnail> thumbnail;
};

void draw_share_thumbnail(GtkDrawingArea* area, cairo_t* cr, int width, int height, gpointer data) {
    auto* draw = static_cast<ThumbnailDraw*>(data);
    CardThumbnail& thumbnail = *draw->thumbnail;
    if (!thumbnail.ready || !thumbnail.decoded) return;
    const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(area)));
    const auto placement =
        place_share_thumbnail(width, height, scale, int(thumbnail.width), int(thumbnail.height));
    if (!placement) return;

    if (thumbnail.drawn_width != width || thumbnail.drawn_height != height ||
        thumbnail.drawn_scale != scale) {
        // The area changed size or moved to a denser screen: resample again
        // from the record's bytes.
        auto state = draw->state.lock();
        if (!state) return;
        for (const auto& record : state->history.records) {
            if (record.id != draw->id || !record.thumbnail) continue;
            if (auto image = decode_card_thumbnail(record.thumbnail->png()))
                store_drawn(thumbnail, image_for_area(*image, width, height, scale), width, height,
                            scale);
            break;
        }
    }
    if (!thumbnail.drawn) return;

    cairo_save(cr);
    rounded_rect_path(cr, 0, 0, width, height);
    cairo_clip(cr);
    cairo_translate(cr, placement->x, placement->y);
    // The surface already holds the device pixels the image covers, so it is
    // laid down one to one instead of being filtered on every frame.
    cairo_scale(cr, 1.0 / scale, 1.0 / scale);
    cairo_set_source_surface(cr, thumbnail.drawn.get(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_restore(cr);
}

void free_thumbnail_draw(gpointer data) {
    std::unique_ptr<ThumbnailDraw> owned(static_cast<ThumbnailDraw*>(data));
}

// Decodes and resamples thumbnails, several at a time.
struct ThumbnailWork {
    std::shared_ptr<CardThumbnail> thumbnail;
    std::optional<ShareThumbnail> source;
    std::optional<RgbaImage> decoded;
    RgbaImage drawn;
};

// One after the other on the thumbnail worker: the shared image threads stay
// free for a capture, which must never wait behind the shares window.
void decode_thumbnails(std::vector<ThumbnailWork>& batch, int scale) {
    for (auto& item : batch) {
        item.decoded = decode_card_thumbnail(item.source->png());
        if (item.decoded)
            item.drawn = image_for_area(*item.decoded, kShareThumbnailAreaWidth,
                                        kShareThumbnailAreaHeight, scale);
        item.source.reset();
    }
}

// Main thread: the decoded images become the cards' surfaces.
void finish_thumbnails(std::vector<ThumbnailWork>& batch, int scale) {
    for (auto& item : batch) {
        CardThumbnail& thumbnail = *item.thumbnail;
        thumbnail.ready = true;
        thumbnail.decoded = item.decoded.has_value();
        if (!item.decoded) continue;
        thumbnail.width = item.decoded->width;
        thumbnail.height = item.decoded->height;
        store_drawn(thumbnail, item.drawn, kShareThumbnailAreaWidth, kShareThumbnailAreaHeight,
                    scale);
    }
}

// Runs `work` on a named worker, then `done` on the main loop; both on the
// main thread, one after the other, when no worker can start.
void run_then_return(const char* name, std::function<void()> work, std::function<bool()> done) {
    auto started = spawn_detached_thread(name, [work, done] {
        work();
        add_self_owned_timeout(0, done);
    });
    if (!started) {
        work();
        add_self_owned_timeout(0, std::move(done));
    }
}

void collect_thumbnail_areas(GtkWidget* widget, std::vector<GtkWidget*>& areas) {
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
         child = gtk_widget_get_next_sibling(child)) {
        if (gtk_widget_has_css_class(child, "vindara-share-thumbnail")) areas.push_back(child);
        collect_thumbnail_areas(child, areas);
    }
}

// The thumbnail an area draws, set when its card is built.
constexpr const char* kAreaThumbnailKey = "vindara-card-thumbnail";

void add_thumbnail_placeholder(GtkWidget* overlay) {
    GtkWidget* placeholder = gtk_image_new_from_icon_name("image-x-generic-symbolic");
    gtk_image_set_pixel_size(GTK_IMAGE(placeholder), 24);
    gtk_widget_set_halign(placeholder, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(placeholder, GTK_ALIGN_CENTER);
    gtk_widget_add_css_class(placeholder, "vindara-share-thumb-empty");
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), placeholder);
}

// Decoded thumbnails only need their areas drawn again; one that turned out
// not to be an image gets its card's placeholder in place, so the list (and
// where it is scrolled to) stays as it is.
void show_finished_thumbnails(const std::shared_ptr<SharesState>& state) {
    std::vector<GtkWidget*> areas;
    collect_thumbnail_areas(state->cards_box, areas);
    for (GtkWidget* area : areas) {
        auto* thumbnail =
            static_cast<const CardThumbnail*>(g_object_get_data(G_OBJECT(area), kAreaThumbnailKey));
        if (thumbnail && thumbnail->ready && !thumbnail->decoded) {
            g_object_set_data(G_OBJECT(area), kAreaThumbnailKey, nullptr);
            add_thumbnail_placeholder(gtk_widget_get_parent(area));
            continue;
        }
        gtk_widget_queue_draw(area);
    }
}

// Finds the thumbnails of the cards about to be built, among those already
// made (before the last rebuild too), and starts decoding the new ones on a
// worker; their cards draw nothing until the batch is done.
void prepare_thumbnails(const std::shared_ptr<SharesState>& state,
                        const std::vector<const ShareRecord*>& records, int scale) {
    auto batch = std::make_shared<std::vector<ThumbnailWork>>();
    for (const ShareRecord* record : records) {
        if (!record->thumbnail) continue;
        std::string key = thumbnail_key(*record);
        if (state->thumbnails.contains(key)) continue;
        if (auto earlier = state->earlier_thumbnails.extract(key)) {
            state->thumbnails.insert(std::move(earlier));
            continue;
        }
        auto thumbnail = std::make_shared<CardThumbnail>();
        state->thumbnails.emplace(std::move(key), thumbnail);
        batch->push_back({thumbnail, record->thumbnail, std::nullopt, {}});
    }
    if (batch->empty()) return;

    ++state->thumbnail_batches_running;
    std::weak_ptr<SharesState> weak = state;
    auto done = [weak, batch, scale] {
        finish_thumbnails(*batch, scale);
        if (auto alive = weak.lock()) {
            --alive->thumbnail_batches_running;
            show_finished_thumbnails(alive);
        }
        return false;
    };
    run_then_return(
        "vindara-thumbs", [batch, scale] { decode_thumbnails(*batch, scale); }, std::move(done));
}

// ---- Handlers ------------------------------------------------------------------

struct CardAction {
    std::weak_ptr<SharesState> state;
    std::string id;
    std::string url;
};

void free_card_action(gpointer data, GClosure*) {
    std::unique_ptr<CardAction> owned(static_cast<CardAction*>(data));
}

void connect_card_action(GtkWidget* button, GCallback handler,
                         const std::shared_ptr<SharesState>& state, const ShareRecord& record) {
    auto action = std::make_unique<CardAction>(CardAction{state, record.id, record.url});
    g_signal_connect_data(button, "clicked", handler, action.release(), free_card_action,
                          GConnectFlags(0));
}

void on_copy_share_link(GtkButton*, gpointer data) {
    const auto* action = static_cast<const CardAction*>(data);
    if (!copy_text_to_clipboard(action->url)) return;
    track_event(make_analytics_client(), "share_link_copied");
}

void open_row_link(GtkButton*, gpointer data) {
    open_link(static_cast<const CardAction*>(data)->url);
}

void show_outcome_alert(const SharesState& state, std::string message, std::string detail) {
    show_alert(state.window,
               {.message = std::move(message),
                .detail = std::move(detail),
                .buttons = {tr("error.ok")},
                .default_button = 0,
                .cancel_button = 0},
               {});
}

// Every change the window makes, and every read, goes through the history
// worker in order, so the newest outcome holds all that came before: the
// window takes only the outcome of the last request it made (an older one
// is dropped), and what `then` does with the outcome happens either way,
// unless the window is gone.
void request_history(const std::shared_ptr<SharesState>& state,
                     const std::function<void(ShareHistoryChanged)>& request,
                     std::function<void(SharesState&)> then = {}) {
    const std::uint64_t generation = ++state->history_generation;
    ++state->history_requests;
    std::weak_ptr<SharesState> weak = state;
    request([weak, generation, then = std::move(then)](ShareHistoryUpdate& update) {
        auto alive = weak.lock();
        if (!alive) return;  // the window went away meanwhile
        --alive->history_requests;
        if (alive->history_generation == generation) {
            // The history the window let go of is freed with the outcome,
            // after the cards are rebuilt.
            std::swap(alive->history, update.history);
            rebuild_share_cards(alive);
        }
        if (then) then(*alive);
    });
}

// The record as it was when its delete was confirmed, with `status`, put
// first in the list (it replaces the record of its id wherever that stands).
ShareRecord marked_copy(const ShareRecord& kept, ShareStatus status) {
    ShareRecord marked = kept;
    marked.status = status;
    return marked;
}

// A delete that did not happen puts the share back, usable, at the front.
void put_back_as_uploaded(const std::shared_ptr<SharesState>& state, const ShareRecord& kept,
                          std::function<void(SharesState&)> then = {}) {
    request_history(
        state,
        [&](ShareHistoryChanged changed) {
            queue_share_insert(state->history_path, marked_copy(kept, ShareStatus::Uploaded),
                               std::move(changed));
        },
        std::move(then));
}

// One tick of a delete's poller; false once the delete is over.
bool poll_share_delete_result(const std::weak_ptr<SharesState>& weak,
                              Receiver<ShareDeleteResult>& receiver, const ShareRecord& kept) {
    auto state = weak.lock();
    if (!state) return false;
    std::optional<ShareDeleteResult> result;
    const auto status = receiver.receive_until(result, std::chrono::steady_clock::now());
    if (status == ReceiveStatus::TimedOut) return true;

    state->deletes_in_flight.erase(kept.id);
    if (status == ReceiveStatus::Disconnected) {
        // The worker ended without an answer: whether the share is gone is
        // unknown, so it stays usable; deleting it again is harmless.
        put_back_as_uploaded(state, kept);
        return false;
    }
    // The outcome is told once the history says so too.
    if (*result) {
        request_history(
            state,
            [&](ShareHistoryChanged changed) {
                queue_share_removal(state->history_path, kept.id, std::move(changed));
            },
            [](SharesState& alive) { show_outcome_alert(alive, tr("shares.deleted"), {}); });
        return false;
    }
    put_back_as_uploaded(state, kept, [error = result->error()](SharesState& alive) {
        show_outcome_alert(alive, share_delete_error_title(error),
                           share_delete_error_message(error).value_or(std::string()));
    });
    return false;
}

void on_delete_share_clicked(GtkButton*, gpointer data) {
    const auto* action = static_cast<const CardAction*>(data);
    auto state = action->state.lock();
    if (!state || state->deletes_in_flight.contains(action->id)) return;
    const ShareRecord* found = nullptr;
    for (const auto& record : state->history.records)
        if (record.id == action->id) {
            found = &record;
            break;
        }
    if (!found) return;

    std::weak_ptr<SharesState> weak = state;
    show_alert(state->window,
               {.message = tr("shares.deleteConfirm.title"),
                .detail = tr("shares.deleteConfirm.body"),
                .buttons = {tr("shares.delete"), tr("error.cancel")},
                .default_button = -1,
                .cancel_button = -1},
               [weak, kept = *found](std::optional<int> chosen) {
                   auto state = weak.lock();
                   if (state && chosen == 0) confirm_share_delete(state, kept);
               });
}

// ---- Cards ---------------------------------------------------------------------

GtkWidget* make_thumbnail(const std::shared_ptr<SharesState>& state, const ShareRecord& record) {
    GtkWidget* overlay = gtk_overlay_new();
    gtk_widget_set_tooltip_text(overlay, record.url.c_str());
    GtkWidget* area = gtk_drawing_area_new();
    gtk_drawing_area_set_content_width(GTK_DRAWING_AREA(area), kShareThumbnailAreaWidth);
    gtk_drawing_area_set_content_height(GTK_DRAWING_AREA(area), kShareThumbnailAreaHeight);
    gtk_widget_set_halign(area, GTK_ALIGN_START);
    gtk_widget_set_valign(area, GTK_ALIGN_START);
    gtk_widget_add_css_class(area, "vindara-share-thumbnail");
    gtk_overlay_set_child(GTK_OVERLAY(overlay), area);

    std::shared_ptr<CardThumbnail> thumbnail;
    if (record.thumbnail)
        if (auto found = state->thumbnails.find(thumbnail_key(record));
            found != state->thumbnails.end())
            thumbnail = found->second;
    if (thumbnail && !(thumbnail->ready && !thumbnail->decoded)) {
        // The area's draw data keeps the thumbnail alive as long as the area.
        g_object_set_data(G_OBJECT(area), kAreaThumbnailKey, thumbnail.get());
        auto draw = std::make_unique<ThumbnailDraw>(ThumbnailDraw{state, record.id, thumbnail});
        gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(area), draw_share_thumbnail, draw.release(),
                                       free_thumbnail_draw);
    } else {
        add_thumbnail_placeholder(overlay);
    }
    return overlay;
}

GtkWidget* make_share_card(const std::shared_ptr<SharesState>& state, const ShareRecord& record,
                           ShareTime now, std::int64_t utc_offset) {
    const ShareStatus status = effective_share_status(record, state->deletes_in_flight);
    const bool active = is_share_card_active(status, record, now);

    GtkWidget* card = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_add_css_class(card, "vindara-share-card");
    gtk_widget_set_size_request(card, 286, -1);

    GtkWidget* inner = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_widget_set_margin_top(inner, 14);
    gtk_widget_set_margin_bottom(inner, 14);
    gtk_widget_set_margin_start(inner, 16);
    gtk_widget_set_margin_end(inner, 16);
    gtk_box_append(GTK_BOX(card), inner);

    GtkWidget* top = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    gtk_box_append(GTK_BOX(inner), top);
    gtk_box_append(GTK_BOX(top), make_thumbnail(state, record));

    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_widget_set_valign(buttons, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(top), buttons);

    GtkWidget* copy = make_share_action_button("edit-copy-symbolic", tr("shares.copy"), false);
    GtkWidget* open = make_share_action_button("external-link-symbolic", tr("shares.open"), false);
    GtkWidget* remove = make_share_action_button("user-trash-symbolic", tr("shares.delete"), true);
    gtk_widget_set_sensitive(copy, active);
    gtk_widget_set_sensitive(open, active);
    connect_card_action(copy, G_CALLBACK(on_copy_share_link), state, record);
    connect_card_action(open, G_CALLBACK(open_row_link), state, record);
    connect_card_action(remove, G_CALLBACK(on_delete_share_clicked), state, record);
    gtk_box_append(GTK_BOX(buttons), copy);
    gtk_box_append(GTK_BOX(buttons), open);
    gtk_box_append(GTK_BOX(buttons), remove);

    GtkWidget* date = gtk_label_new(share_card_date_line(record, now, utc_offset).c_str());
    gtk_label_set_xalign(GTK_LABEL(date), 0.0f);
    gtk_label_set_ellipsize(GTK_LABEL(date), PANGO_ELLIPSIZE_END);
    gtk_widget_add_css_class(date, "vindara-share-date");
    gtk_box_append(GTK_BOX(inner), date);
    return card;
}

constexpr std::size_t kCardRowsAtOnce = 3;  // about what the window shows unscrolled
// The cards box's spacing between rows and its margin above them.
constexpr int kCardRowSpacing = 12;
constexpr int kCardListMargin = 16;

GtkWidget* make_card_row(const std::shared_ptr<SharesState>& state, std::size_t row_index) {
    const CardRows& rows = state->rows;
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 20);
    gtk_widget_set_halign(row, GTK_ALIGN_CENTER);
    for (std::size_t index : rows.indices[row_index])
        gtk_box_append(GTK_BOX(row), make_share_card(state, state->history.records[index], rows.now,
                                                     rows.utc_offset));
    return row;
}

// A row scrolled far away goes with its cards' thumbnails; they are decoded
// again if it comes back.
void drop_card_row(SharesState& state, GtkWidget* row, std::size_t row_index) {
    gtk_box_remove(GTK_BOX(state.cards_box), row);
    for (std::size_t index : state.rows.indices[row_index]) {
        const ShareRecord& record = state.history.records[index];
        if (record.thumbnail) state.thumbnails.erase(thumbnail_key(record));
    }
}

void set_stand_in(GtkWidget* stand_in, std::size_t rows, int row_height) {
    const int height = share_card_rows_height(rows, row_height, kCardRowSpacing);
    gtk_widget_set_size_request(stand_in, -1, height);
    gtk_widget_set_visible(stand_in, rows > 0);
}

// Builds the rows in `want` that have no cards yet and drops those outside
// it, keeping the stand-ins' heights so every built row sits where it would
// in the whole list.
void show_card_rows(const std::shared_ptr<SharesState>& state, CardRowRange want) {
    CardRows& rows = state->rows;
    while (!rows.built.empty() && (rows.first < want.first || rows.first >= want.end)) {
        drop_card_row(*state, rows.built.front(), rows.first++);
        rows.built.pop_front();
    }
    while (!rows.built.empty() && (rows.end > want.end || rows.end <= want.first)) {
        drop_card_row(*state, rows.built.back(), --rows.end);
        rows.built.pop_back();
    }
    if (rows.built.empty()) rows.first = rows.end = want.first;

    // The thumbnails of the new cards are looked up or started first, so
    // the cards find them.
    std::vector<const ShareRecord*> shown;
    auto add_records = [&](std::size_t from, std::size_t to) {
        for (std::size_t row = from; row < to; ++row)
            for (std::size_t index : rows.indices[row])
                shown.push_back(&state->history.records[index]);
    };
    add_records(want.first, rows.first);
    add_records(rows.end, want.end);
    const int scale =
        state->window ? std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(state->window))) : 1;
    prepare_thumbnails(state, shown, scale);

    GtkBox* box = GTK_BOX(state->cards_box);
    while (rows.first > want.first) {
        GtkWidget* row = make_card_row(state, --rows.first);
        gtk_box_insert_child_after(box, row, rows.above);
        rows.built.push_front(row);
    }
    while (rows.end < want.end) {
        GtkWidget* row = make_card_row(state, rows.end++);
        gtk_box_insert_child_after(box, row, rows.built.empty() ? rows.above : rows.built.back());
        rows.built.push_back(row);
    }
    if (rows.row_height <= 0 && !rows.built.empty()) {
        int natural = 0;
        gtk_widget_measure(rows.built.front(), GTK_ORIENTATION_VERTICAL, -1, nullptr, &natural,
                           nullptr, nullptr);
        rows.row_height = natural;
    }
    set_stand_in(rows.above, rows.first, rows.row_height);
    set_stand_in(rows.below, rows.indices.size() - rows.end, rows.row_height);
}

// The rows near the visible part of the list: all of them without a
// scrolled list, the first few before the rows' height or the list's size
// is known.
std::optional<CardRowRange> wanted_card_rows(const SharesState& state) {
    const CardRows& rows = state.rows;
    const std::size_t count = rows.indices.size();
    if (!state.scrolling) return CardRowRange{0, count};
    // The list went away with its window.
    if (state.scroll_watch.empty() || !state.scroll_watch.front().connected()) return std::nullopt;
    const double page = gtk_adjustment_get_page_size(state.scrolling);
    if (rows.row_height <= 0 || page <= 0) return CardRowRange{0, std::min(count, kCardRowsAtOnce)};
    return share_card_rows_near(count, rows.row_height, kCardRowSpacing, kCardListMargin,
                                gtk_adjustment_get_value(state.scrolling), page);
}

// Brings the built rows in line with the list's position on the next idle
// turn; the list's size and position changing ask again.
void want_card_rows(const std::shared_ptr<SharesState>& state) {
    if (state->card_rows.active() || state->rows.indices.empty()) return;
    std::weak_ptr<SharesState> weak = state;
    state->card_rows = add_idle([weak] {
        auto alive = weak.lock();
        if (!alive) return false;
        const auto want = wanted_card_rows(*alive);
        if (want && *want != CardRowRange{alive->rows.first, alive->rows.end})
            show_card_rows(alive, *want);
        return false;
    });
}

void on_card_list_moved(GtkAdjustment*, gpointer data) {
    if (auto state = static_cast<std::weak_ptr<SharesState>*>(data)->lock()) want_card_rows(state);
}

void free_weak_state(gpointer data, GClosure*) {
    std::unique_ptr<std::weak_ptr<SharesState>> owned(
        static_cast<std::weak_ptr<SharesState>*>(data));
}

}  // namespace

std::optional<RgbaImage> decode_card_thumbnail(std::span<const std::uint8_t> bytes) {
    auto image = decode_png(bytes, kMaxThumbnailDecodedBytes);
    if (!image || image->empty()) return std::nullopt;
    const ImageSize size = fit_within(image->width, image->height, kShareCardThumbnailMaxSide);
    if (size.width == image->width && size.height == image->height) return image;
    return resize_lanczos3(*image, size);
}

GtkWidget* make_share_action_button(const char* icon_name, const std::string& tooltip,
                                    bool is_delete) {
    GtkWidget* button = gtk_button_new();
    gtk_button_set_has_frame(GTK_BUTTON(button), FALSE);
    // Not every icon theme draws an external link (Adwaita does not); the
    // first of these names the theme has is shown instead of a broken icon.
    std::vector<const char*> names = {icon_name};
    if (std::string_view(icon_name) == "external-link-symbolic")
        names.insert(names.end(),
                     {"adw-external-link-symbolic", "send-to-symbolic", "web-browser-symbolic"});
    names.push_back(nullptr);
    auto themed = GObjectPtr<GIcon>::adopt(
        g_themed_icon_new_from_names(const_cast<char**>(names.data()), int(names.size()) - 1));
    GtkWidget* icon = gtk_image_new_from_gicon(themed.get());
    gtk_image_set_pixel_size(GTK_IMAGE(icon), 14);
    gtk_button_set_child(GTK_BUTTON(button), icon);
    gtk_widget_set_tooltip_text(button, tooltip.c_str());
    gtk_widget_set_size_request(button, 28, 24);
    gtk_widget_add_css_class(button, "vindara-share-action");
    if (is_delete) gtk_widget_add_css_class(button, "vindara-share-delete");
    return button;
}

void install_share_card_css() {
    install_display_css(kShareCardCss, 600);
}

void rebuild_share_cards(const std::shared_ptr<SharesState>& state) {
    GtkWidget* box = state->cards_box;
    state->card_rows.reset();  // rows still to come belong to the old cards
    while (GtkWidget* child = gtk_widget_get_first_child(box)) gtk_box_remove(GTK_BOX(box), child);

    const auto& records = state->history.records;
    if (records.empty()) {
        state->thumbnails.clear();
        state->earlier_thumbnails.clear();
        state->rows = CardRows{};
        // A file that could not be read is no empty history: the user is
        // told it is there and what happens to it.
        const char* text =
            state->history.set_aside_before_save ? "shares.unreadable" : "shares.empty";
        GtkWidget* label = gtk_label_new(tr(text).c_str());
        gtk_label_set_wrap(GTK_LABEL(label), TRUE);
        gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
        gtk_widget_set_margin_top(label, 48);
        gtk_widget_set_margin_bottom(label, 48);
        gtk_widget_set_margin_start(label, 24);
        gtk_widget_set_margin_end(label, 24);
        gtk_box_append(GTK_BOX(box), label);
        return;
    }

    // The thumbnails of the cards before are kept for the same records'
    // new cards; those no new card takes go with the next rebuild.
    state->earlier_thumbnails = std::move(state->thumbnails);
    state->thumbnails.clear();
    // A card takes about a millisecond to build: only the rows near the
    // visible part of the list have cards, built and dropped as it scrolls,
    // between two stand-ins as high as the rows above and below them. No
    // number of records holds back a frame or fills memory with cards
    // nobody looks at, however far the list is scrolled.
    state->rows = CardRows{};
    state->rows.indices = share_card_rows(records.size());
    state->rows.now = std::chrono::system_clock::now();
    state->rows.utc_offset = local_utc_offset_seconds();
    state->rows.above = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    state->rows.below = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(box), state->rows.above);
    gtk_box_append(GTK_BOX(box), state->rows.below);
    if (const auto want = wanted_card_rows(*state)) show_card_rows(state, *want);
    // Once the rows' height is known, the list's own position decides.
    want_card_rows(state);
}

void watch_share_card_scrolling(const std::shared_ptr<SharesState>& state,
                                GtkScrolledWindow* scrolled) {
    state->scrolling = gtk_scrolled_window_get_vadjustment(scrolled);
    state->scroll_watch.clear();
    for (const char* signal : {"changed", "value-changed"}) {
        auto weak = std::make_unique<std::weak_ptr<SharesState>>(state);
        const gulong id =
            g_signal_connect_data(state->scrolling, signal, G_CALLBACK(on_card_list_moved),
                                  weak.release(), free_weak_state, GConnectFlags(0));
        state->scroll_watch.emplace_back(state->scrolling, id);
    }
}

void reload_share_cards(const std::shared_ptr<SharesState>& state) {
    request_history(state, [&](ShareHistoryChanged changed) {
        queue_share_history_read(state->history_path, std::move(changed));
    });
}

void confirm_share_delete(const std::shared_ptr<SharesState>& state, const ShareRecord& kept) {
    const std::string installation_id = installation_id_from_settings(shared_settings());
    // The marked record moves to the front and its card shows the delete at
    // once; the file is marked on the history worker.
    share_history_insert(state->history, marked_copy(kept, ShareStatus::Deleting));
    state->deletes_in_flight.insert(kept.id);
    rebuild_share_cards(state);
    request_history(state, [&](ShareHistoryChanged changed) {
        queue_share_insert(state->history_path, marked_copy(kept, ShareStatus::Deleting),
                           std::move(changed));
    });

    auto [sender, receiver] = make_channel<ShareDeleteResult>();
    // A worker that cannot start drops its sender, which the poller reads as
    // a delete that ended without an answer.
    (void)spawn_worker("vindara-delete",
                       [sender = std::move(sender), kept, installation_id]() mutable {
                           share_delete_thread(std::move(sender), kept, installation_id);
                       });

    std::erase_if(state->delete_pollers,
                  [](const SourceHandle& poller) { return !poller.active(); });
    auto shared_receiver = std::make_shared<Receiver<ShareDeleteResult>>(std::move(receiver));
    std::weak_ptr<SharesState> weak = state;
    state->delete_pollers.push_back(
        add_timeout(kDeletePollIntervalMs, [weak, shared_receiver, kept] {
            return poll_share_delete_result(weak, *shared_receiver, kept);
        }));
}

}  // namespace vindara
