#include "sharing/shares_window.h"

#include <gmock/gmock.h>

#include <map>

#include "sharing/share_history_queue.h"
#include "sharing/share_upload_flow.h"
#include "sharing/sharing_desktop.h"
#include "support/clipboard_reading.h"
#include "support/test_images.h"
#include "telemetry/installation_id.h"
#include "utilities/png_encoding.h"

namespace vindara {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ScriptedReply;
using testing::ShareRoute;

constexpr std::int64_t kDay = 86400;

ShareTime days_from_now(std::int64_t days) {
    return share_time_from_seconds(share_time_seconds(std::chrono::system_clock::now()) +
                                   days * kDay);
}

ShareRecord share(std::string id, ShareStatus status = ShareStatus::Uploaded,
                  std::int64_t expires_in_days = 3) {
    ShareRecord record;
    record.url = "https://share.example/s/" + id;
    record.id = std::move(id);
    record.created_at = share_time_from_seconds(1772841600);  // Mar 7, 2026
    record.expires_at = days_from_now(expires_in_days);
    record.status = status;
    return record;
}

std::vector<std::string> ids(const std::vector<ShareRecord>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.id);
    return out;
}

// One card as the user sees it.
struct CardView {
    std::string date;
    GtkWidget* copy = nullptr;
    GtkWidget* open = nullptr;
    GtkWidget* remove = nullptr;
    bool placeholder = false;
};

CardView view_of(GtkWidget* card) {
    CardView view;
    auto dates = testing::widgets_with_class(card, "vindara-share-date");
    if (!dates.empty()) view.date = gtk_label_get_text(GTK_LABEL(dates[0]));
    auto buttons = testing::widgets_with_class(card, "vindara-share-action");
    if (buttons.size() == 3) {
        view.copy = buttons[0];
        view.open = buttons[1];
        view.remove = buttons[2];
    }
    view.placeholder = !testing::widgets_with_class(card, "vindara-share-thumb-empty").empty();
    return view;
}

class SharesWindowTest : public testing::SharingDesktop {
  protected:
    void write_history(std::vector<ShareRecord> records) {
        ShareHistory history{history_path(), std::move(records), false};
        ASSERT_TRUE(share_history_save(history));
    }
    void open_window() {
        // Registering runs the application's start-up, after which windows
        // may join it.
        if (!g_application_get_is_registered(G_APPLICATION(application.get()))) {
            ASSERT_TRUE(g_application_register(G_APPLICATION(application.get()), nullptr, nullptr));
        }
        window.emplace(build_shares_window(application.get(), history_path()));
        present_shares_window(*window);
        ASSERT_TRUE(wait_for([&] { return gtk_widget_get_mapped(window->window); }));
        read_in();
    }
    // The history is read on a worker; the cards follow when it is in.
    void read_in() {
        ASSERT_TRUE(wait_for([&] { return !shares_window_filling(*window); }));
    }
    // The rows the cards box shows (the stand-ins for rows not built are
    // hidden, or not there, when every row is built).
    std::vector<GtkWidget*> visible_rows() const {
        std::vector<GtkWidget*> rows;
        for (GtkWidget* row = gtk_widget_get_first_child(window->cards_box); row;
             row = gtk_widget_get_next_sibling(row))
            if (gtk_widget_get_visible(row) &&
                !testing::widgets_with_class(row, "vindara-share-card").empty())
                rows.push_back(row);
        return rows;
    }
    std::vector<CardView> cards() const {
        std::vector<CardView> views;
        for (GtkWidget* card : testing::widgets_with_class(window->cards_box, "vindara-share-card"))
            views.push_back(view_of(card));
        return views;
    }
    std::vector<ShareRecord> file_records() const {
        return parse_share_history(testing::read_text(history_path()));
    }
    // Clicks a card's delete button and answers the confirmation.
    void delete_card(std::size_t index, int answer = 0) {
        g_signal_emit_by_name(cards().at(index).remove, "clicked");
        auto alerts = testing::visible_alerts();
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(testing::alert_text(alerts[0]), "Delete this share?");
        EXPECT_EQ(testing::alert_text(alerts[0], "secondary-text"),
                  "The screenshot will be permanently removed from the server and its URL will "
                  "stop working.");
        testing::answer_alert(alerts[0], answer);
    }
    // Waits for the alert that tells how a delete went and closes it.
    std::pair<std::string, std::string> outcome_alert() {
        EXPECT_TRUE(wait_for([] { return !testing::visible_alerts().empty(); }));
        auto alerts = testing::visible_alerts();
        if (alerts.empty()) return {};
        std::pair<std::string, std::string> texts{testing::alert_text(alerts[0]),
                                                  testing::alert_text(alerts[0], "secondary-text")};
        testing::answer_alert(alerts[0], 0);
        return texts;
    }

    GObjectPtr<GtkApplication> application = GObjectPtr<GtkApplication>::adopt(
        gtk_application_new("dev.tormel.vindara.test", G_APPLICATION_NON_UNIQUE));
    std::optional<SharesWindow> window;
};

TEST_F(SharesWindowTest, AnEmptyHistoryShowsOnlyTheEmptyText) {
    open_window();
    EXPECT_EQ(gtk_window_get_title(GTK_WINDOW(window->window)), std::string("My Shares"));
    EXPECT_EQ(gtk_label_get_text(GTK_LABEL(window->title_label)), std::string("My Shares"));
    EXPECT_THAT(testing::label_texts(window->cards_box),
                ElementsAre("Nothing shared yet. Capture a screenshot, then press Share to upload it."));
}

// A history file that is there but cannot be read is not an empty history:
// the window says so, and that the next share sets it aside.
TEST_F(SharesWindowTest, AnUnreadableHistorySaysSoInsteadOfNothingShared) {
    const std::string unreadable =
        "Your share history couldn't be read. It will be set aside when you next share a "
        "screenshot.";
    const std::string empty =
        "Nothing shared yet. Capture a screenshot, then press Share to upload it.";
    struct Case {
        const char* what;
        void (*make)(const std::filesystem::path& path);
        bool readable;
    };
    const Case cases[] = {
        {"cut short", [](const std::filesystem::path& p) { testing::write_text(p, "[{\"id\":"); },
         false},
        {"not JSON", [](const std::filesystem::path& p) { testing::write_text(p, "shares"); },
         false},
        {"over the size limit",
         [](const std::filesystem::path& p) {
             testing::write_text(p, "[]");
             std::filesystem::resize_file(p, kShareHistorySizeLimit + 1);
         },
         false},
        {"an empty list", [](const std::filesystem::path& p) { testing::write_text(p, "[]"); },
         true},
        {"no file", [](const std::filesystem::path&) {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(history_path());
        std::filesystem::create_directories(history_path().parent_path());
        c.make(history_path());
        if (!window) {
            open_window();
        } else {
            present_shares_window(*window);
            read_in();
        }
        EXPECT_THAT(testing::label_texts(window->cards_box),
                    ElementsAre(c.readable ? empty : unreadable));
    }

    // The next share sets the unreadable file aside; the window lists it.
    testing::write_text(history_path(), "shares");
    bool kept = false;
    queue_share_insert(history_path(), share("new"),
                       [&](ShareHistoryUpdate& update) { kept = bool(update.saved); });
    ASSERT_TRUE(wait_for([&] { return kept; }));
    present_shares_window(*window);
    read_in();
    EXPECT_EQ(cards().size(), 1u);
    std::filesystem::path aside = history_path();
    aside += ".broken";
    EXPECT_EQ(testing::read_text(aside), "shares");
}

TEST_F(SharesWindowTest, TheWindowShowsBeforeTheHistoryIsReadWithoutTheEmptyText) {
    write_history({share("a"), share("b")});
    ASSERT_TRUE(g_application_register(G_APPLICATION(application.get()), nullptr, nullptr));
    window.emplace(build_shares_window(application.get(), history_path()));
    present_shares_window(*window);
    // Nothing has been read yet: no cards, and no claim that there are none.
    EXPECT_TRUE(shares_window_filling(*window));
    EXPECT_EQ(gtk_widget_get_first_child(window->cards_box), nullptr);
    read_in();
    EXPECT_EQ(cards().size(), 2u);
}

TEST_F(SharesWindowTest, AWindowGoneBeforeItsReadArrivesIsLeftAlone) {
    write_history({share("a")});
    ASSERT_TRUE(g_application_register(G_APPLICATION(application.get()), nullptr, nullptr));
    window.emplace(build_shares_window(application.get(), history_path()));
    std::weak_ptr<SharesState> state = window->state;
    present_shares_window(*window);
    window.reset();
    EXPECT_TRUE(state.expired());
    // A second window reads the same file; the first one's read, arriving
    // meanwhile, finds nothing to fill.
    open_window();
    EXPECT_EQ(cards().size(), 1u);
}

TEST_F(SharesWindowTest, ThreeSharesMakeARowOfTwoAndARowOfOne) {
    write_history({share("a"), share("b"), share("c")});
    open_window();
    std::vector<int> per_row;
    for (GtkWidget* row : visible_rows()) {
        EXPECT_EQ(gtk_widget_get_halign(row), GTK_ALIGN_CENTER);
        per_row.push_back(int(testing::widgets_with_class(row, "vindara-share-card").size()));
    }
    EXPECT_THAT(per_row, ElementsAre(2, 1));
    for (const auto& card : cards()) {
        EXPECT_EQ(card.date, "Created Mar 7, 2026");
        EXPECT_TRUE(gtk_widget_get_sensitive(card.copy));
        EXPECT_TRUE(gtk_widget_get_sensitive(card.open));
        EXPECT_TRUE(gtk_widget_get_sensitive(card.remove));
    }
}

TEST_F(SharesWindowTest, OnlyRowsNearTheVisiblePartHaveCardsEachWhereItBelongs) {
    std::vector<ShareRecord> records;
    for (int i = 0; i < 49; ++i) records.push_back(share("s" + std::to_string(i)));
    write_history(records);
    open_window();
    GtkAdjustment* scrolling = window->state->scrolling;
    ASSERT_NE(scrolling, nullptr);
    // Settled: the list has its size, the built rows are laid out, and they
    // are the ones its position asks for.
    auto settled = [&] {
        if (gtk_adjustment_get_page_size(scrolling) <= 0 || shares_window_filling(*window))
            return false;
        const auto rows = visible_rows();
        if (rows.empty()) return false;
        const int height = gtk_widget_get_height(rows.front());
        for (GtkWidget* row : rows) {
            // Laid out where a whole list would have it.
            double x = 0, y = 0;
            if (gtk_widget_get_height(row) != height || height <= 0 ||
                !gtk_widget_translate_coordinates(row, window->cards_box, 0, 0, &x, &y) ||
                int(y) % (height + 12) != 0)
                return false;
        }
        return gtk_adjustment_get_upper(scrolling) > gtk_adjustment_get_page_size(scrolling);
    };
    ASSERT_TRUE(wait_for(settled));
    const int row_height = gtk_widget_get_height(visible_rows().at(0));
    // The list is as high as it would be with every card in it.
    EXPECT_EQ(int(gtk_adjustment_get_upper(scrolling)), 16 + 25 * row_height + 24 * 12 + 16);

    // Scrolled from the top to the end half a screen at a time: every card
    // is seen once, in order, in its own row and place, and never more than
    // a few screens of cards exist at once.
    std::map<int, std::vector<std::string>> seen;  // by row, the urls of its cards
    for (;;) {
        ASSERT_TRUE(wait_for(settled));
        EXPECT_LE(cards().size(), 24u);
        for (GtkWidget* row : visible_rows()) {
            double x = 0, y = 0;
            ASSERT_TRUE(gtk_widget_translate_coordinates(row, window->cards_box, 0, 0, &x, &y));
            // Within the cards box, below its margin.
            const int index = int(y) / (row_height + 12);
            EXPECT_EQ(int(y), index * (row_height + 12));
            EXPECT_EQ(gtk_widget_get_halign(row), GTK_ALIGN_CENTER);
            std::vector<std::string> urls;
            for (GtkWidget* area : testing::widgets_with_class(row, "vindara-share-thumbnail"))
                urls.push_back(gtk_widget_get_tooltip_text(gtk_widget_get_parent(area)));
            seen[index] = urls;
        }
        const double value = gtk_adjustment_get_value(scrolling);
        const double end =
            gtk_adjustment_get_upper(scrolling) - gtk_adjustment_get_page_size(scrolling);
        if (value >= end) break;
        gtk_adjustment_set_value(
            scrolling, std::min(end, value + gtk_adjustment_get_page_size(scrolling) / 2));
    }
    ASSERT_EQ(seen.size(), 25u);
    for (const auto& [row, urls] : seen) {
        std::vector<std::string> expected;
        for (int i = 2 * row; i < std::min(49, 2 * row + 2); ++i)
            expected.push_back(records[i].url);
        EXPECT_EQ(urls, expected) << "row " << row;
    }
}

TEST_F(SharesWindowTest, CardsShowWhetherTheirShareCanStillBeUsed) {
    struct Case {
        const char* label;
        ShareRecord record;
        const char* date;
        bool active;
    };
    const Case cases[] = {
        {"uploaded", share("up"), "Created Mar 7, 2026", true},
        {"expired", share("old", ShareStatus::Uploaded, -1), "Expired", false},
        {"deleted elsewhere", share("del", ShareStatus::Deleted), "Created Mar 7, 2026", false},
        {"failed", share("fail", ShareStatus::Failed), "Created Mar 7, 2026", false},
        // Left "deleting" by a run that ended mid-delete: usable again.
        {"deleting on disk only", share("stuck", ShareStatus::Deleting), "Created Mar 7, 2026", true},
    };
    std::vector<ShareRecord> records;
    for (const auto& c : cases) records.push_back(c.record);
    write_history(records);
    open_window();
    const auto views = cards();
    ASSERT_EQ(views.size(), std::size(cases));
    for (std::size_t i = 0; i < views.size(); ++i) {
        EXPECT_EQ(views[i].date, cases[i].date) << cases[i].label;
        EXPECT_EQ(gtk_widget_get_sensitive(views[i].copy), cases[i].active) << cases[i].label;
        EXPECT_EQ(gtk_widget_get_sensitive(views[i].open), cases[i].active) << cases[i].label;
        EXPECT_TRUE(gtk_widget_get_sensitive(views[i].remove)) << cases[i].label;
    }
}

TEST_F(SharesWindowTest, ThumbnailsAreDrawnAndUnreadableOrOversizedOnesShowThePlaceholder) {
    auto with_thumbnail = [](std::string id, const RgbaImage& image) {
        ShareRecord record = share(std::move(id));
        const auto png = encode_png(image);
        record.thumbnail = std::vector<std::uint8_t>(png->begin(), png->end());
        return record;
    };
    ShareRecord broken = share("broken");
    broken.thumbnail = std::vector<std::uint8_t>{1, 2, 3};
    // More pixels than any thumbnail the agent makes: refused from its
    // header, never decoded. A wide one within the pixel bound is scaled.
    const RgbaImage hostile(1000, 1000);
    write_history({with_thumbnail("with", testing::sample_image(880, 495, 5)), broken,
                   share("without"), with_thumbnail("hostile", hostile),
                   with_thumbnail("wide", testing::sample_image(1000, 100, 6))});
    open_window();
    // Thumbnails are decoded on a worker after the window first shows.
    ASSERT_TRUE(wait_for([&] { return window->state->thumbnail_batches_running == 0; }));
    const auto views = cards();
    ASSERT_EQ(views.size(), 5u);
    EXPECT_FALSE(views[0].placeholder);
    EXPECT_TRUE(views[1].placeholder);
    EXPECT_TRUE(views[2].placeholder);
    EXPECT_TRUE(views[3].placeholder);
    EXPECT_FALSE(views[4].placeholder);

    EXPECT_FALSE(decode_card_thumbnail(*encode_png(hostile)).has_value());
    const auto wide = decode_card_thumbnail(*encode_png(testing::sample_image(1000, 100, 6)));
    ASSERT_TRUE(wide.has_value());
    EXPECT_EQ(wide->width, 480u);
    EXPECT_EQ(wide->height, 48u);
}

TEST_F(SharesWindowTest, CopyPutsTheLinkOnTheClipboardAndCountsIt) {
    settings_set_string(shared_settings(), "sendAnalytics", "true");
    write_history({share("a"), share("b")});
    open_window();
    g_signal_emit_by_name(cards().at(1).copy, "clicked");
    const auto clipboard = testing::read_clipboard("text/plain;charset=utf-8");
    ASSERT_TRUE(clipboard.has_value());
    EXPECT_EQ(std::string(clipboard->bytes.begin(), clipboard->bytes.end()),
              "https://share.example/s/b");
    EXPECT_THAT(testing::read_text(home.state_home() / "vindara" / "analytics.json"),
                HasSubstr(R"("name":"share_link_copied")"));
}

TEST_F(SharesWindowTest, AConfirmedDeleteRemovesTheShareOnTheServiceAndFromTheFile) {
    write_history({share("keep"), share("gone")});
    open_window();
    delete_card(1);

    // The card shows the delete at once, before the file or the service
    // have a say: it moves to the front, disabled.
    ASSERT_EQ(cards().size(), 2u);
    EXPECT_FALSE(gtk_widget_get_sensitive(cards().at(0).copy));
    EXPECT_TRUE(gtk_widget_get_sensitive(cards().at(1).copy));

    EXPECT_EQ(outcome_alert().first, "Share deleted");
    const auto deletes = service.requests(ShareRoute::Delete);
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].raw_path, "/api/v1/shares/gone");
    EXPECT_EQ(deletes[0].header("X-Installation-Id"),
              installation_id_from_settings(shared_settings()));
    EXPECT_THAT(ids(file_records()), ElementsAre("keep"));
    ASSERT_EQ(cards().size(), 1u);
}

TEST_F(SharesWindowTest, ARefusedDeletePutsTheShareFirstAsUploadedAndSaysWhatFailed) {
    struct Case {
        ScriptedReply reply;
        const char* title;
        const char* detail;
    };
    const Case cases[] = {
        {ScriptedReply::answer(500, R"({"error":"boom"})"), "Couldn't delete the share", ""},
        {ScriptedReply::answer(502), "Sharing is temporarily unavailable", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        service.script(ShareRoute::Delete, c.reply);
        write_history({share("first"), share("refused"), share("last")});
        if (!window) {
            open_window();
        } else {
            present_shares_window(*window);
            read_in();
        }
        delete_card(1);
        const auto [title, detail] = outcome_alert();
        EXPECT_EQ(title, c.title);
        EXPECT_EQ(detail, c.detail);
        const auto records = file_records();
        EXPECT_THAT(ids(records), ElementsAre("refused", "first", "last"));
        EXPECT_EQ(records.at(0).status, ShareStatus::Uploaded);
        const auto views = cards();
        ASSERT_EQ(views.size(), 3u);
        for (const CardView& view : views) EXPECT_TRUE(gtk_widget_get_sensitive(view.copy));
    }
}

TEST_F(SharesWindowTest, AShareUploadedWhileTheWindowIsOpenSurvivesADelete) {
    write_history({share("a"), share("b")});
    open_window();
    // The editor's poller records a new share while the window shows its
    // list; the window does not know of it, and its delete is asked for
    // before the new share is even saved.
    bool announced = false;
    finish_share_upload(share("new"), history_path(), [&] { announced = true; });
    EXPECT_FALSE(announced);
    delete_card(1);
    EXPECT_EQ(outcome_alert().first, "Share deleted");
    EXPECT_TRUE(announced);
    EXPECT_THAT(ids(file_records()), ElementsAre("new", "a"));
    // The window's list follows the file as its last change left it.
    EXPECT_EQ(cards().size(), 2u);
}

TEST_F(SharesWindowTest, CancellingChangesNothingAndStartsNoDelete) {
    write_history({share("a")});
    const std::string before = testing::read_text(history_path());
    open_window();
    delete_card(0, 1);
    EXPECT_EQ(testing::read_text(history_path()), before);
    EXPECT_TRUE(testing::visible_alerts().empty());

    // Dismissing the confirmation is no confirmation either.
    g_signal_emit_by_name(cards().at(0).remove, "clicked");
    auto alerts = testing::visible_alerts();
    ASSERT_EQ(alerts.size(), 1u);
    gtk_window_close(alerts[0]);
    EXPECT_EQ(testing::read_text(history_path()), before);
    EXPECT_TRUE(service.requests(ShareRoute::Delete).empty());
}

TEST_F(SharesWindowTest, WhileADeleteRunsItsCardIsDisabledAndIgnoresClicks) {
    service.script(ShareRoute::Delete, ScriptedReply::no_answer());
    write_history({share("other"), share("slow")});
    open_window();
    delete_card(1);
    ASSERT_TRUE(wait_for([&] { return service.requests(ShareRoute::Delete).size() == 1; }));
    // Marked in the file, first, while the service has not answered.
    ASSERT_TRUE(wait_for([&] { return file_records().at(0).status == ShareStatus::Deleting; }));
    EXPECT_THAT(ids(file_records()), ElementsAre("slow", "other"));
    const auto views = cards();
    EXPECT_FALSE(gtk_widget_get_sensitive(views.at(0).copy));
    EXPECT_FALSE(gtk_widget_get_sensitive(views.at(0).open));
    g_signal_emit_by_name(views.at(0).remove, "clicked");
    EXPECT_TRUE(testing::visible_alerts().empty());

    // Presenting the window again reads the file, which says "deleting";
    // the card stays disabled because this process is still deleting it.
    present_shares_window(*window);
    read_in();
    EXPECT_FALSE(gtk_widget_get_sensitive(cards().at(0).copy));
    EXPECT_TRUE(gtk_widget_get_sensitive(cards().at(1).copy));
}

TEST_F(SharesWindowTest, ClosingHidesTheWindowAndPresentingReadsTheFileAgain) {
    write_history({share("a")});
    open_window();
    gtk_window_close(GTK_WINDOW(window->window));
    EXPECT_FALSE(gtk_widget_get_visible(window->window));
    write_history({share("x"), share("y"), share("z")});
    present_shares_window(*window);
    EXPECT_TRUE(gtk_widget_get_visible(window->window));
    // Until the new read is in, the cards read before stay.
    EXPECT_EQ(cards().size(), 1u);
    read_in();
    EXPECT_EQ(cards().size(), 3u);
    EXPECT_TRUE(shares_window_belongs_to(*window, application.get()));
}

}  // namespace
}  // namespace vindara
