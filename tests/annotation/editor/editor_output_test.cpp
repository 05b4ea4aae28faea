// Save, copy and share from the editor window on a private X server, with a
// temporary pictures folder, the loopback share service, and a second X
// client reading the clipboard.
#include "annotation/editor/editor_output.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "annotation/editor/editor_test_support.h"
#include "annotation/editor/window.h"
#include "sharing/share_history.h"
#include "sharing/shares_window.h"
#include "sharing/sharing_desktop.h"
#include "support/clipboard_reading.h"
#include "support/process.h"
#include "support/test_images.h"
#include "utilities/capture_saving.h"
#include "utilities/image_encoding.h"
#include "utilities/l10n.h"
#include "utilities/png_decoding.h"

namespace vindara {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ScriptedReply;
using testing::ShareRoute;

// An opaque image of one grey value, filled four bytes at a time.
RgbaImage solid(std::uint32_t w, std::uint32_t h, std::uint8_t grey) {
    RgbaImage image(w, h);
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        image.pixels[i] = image.pixels[i + 1] = image.pixels[i + 2] = grey;
        image.pixels[i + 3] = 255;
    }
    return image;
}

Annotation box(double x, double y, double w, double h) {
    // A rectangle with a 6 px stroke in a near-pure red, from (x, y) to (x + w, y + h).
    Annotation a = start_annotation(AnnotationKind::Rectangle, {x, y}, {1, 0.1, 0.1, 1}, 6);
    a.points = {{x, y}, {x + w, y + h}};
    return a;
}

std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    // The error_code overload makes a missing folder yield an empty list instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        files.push_back(entry.path());
    // Sorting gives a stable order to index into.
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
    const std::string text = testing::read_text(path);
    return {text.begin(), text.end()};
}

// Whether a shown window (a notice, an alert) has a label with this text.
bool shown(const std::string& text) {
    const auto texts = testing::label_texts_of_visible_windows();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Wall-clock seconds, used to bracket the time stamped into a saved file's name.
std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

struct Area {
    std::uint32_t x, y, width, height;
    bool holds(std::uint32_t px, std::uint32_t py) const {
        // Half-open on both axes: a 40-wide area at x 10 holds 10 through 49.
        return px >= x && px < x + width && py >= y && py < y + height;
    }
};

// How many pixels of `image` differ from `source` (seen from `origin`)
// outside the areas where annotations were drawn; those are checked apart.
std::size_t changed_outside(const RgbaImage& image, const RgbaImage& source,
                            std::pair<std::uint32_t, std::uint32_t> origin,
                            const std::vector<Area>& drawn) {
    std::size_t changed = 0;
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x) {
            if (std::any_of(drawn.begin(), drawn.end(),
                            [&](const Area& area) { return area.holds(x, y); }))
                continue;
            // Image pixel (x, y) is compared with source pixel (x + origin.x, y + origin.y), so a
            // cropped result can be checked against the full capture; the source must reach that
            // far.
            if (std::memcmp(image.pixel(x, y), source.pixel(x + origin.first, y + origin.second),
                            4) != 0)
                ++changed;
        }
    return changed;
}

std::size_t changed_inside(const RgbaImage& image, const RgbaImage& source,
                           std::pair<std::uint32_t, std::uint32_t> origin, const Area& area) {
    std::size_t changed = 0;
    // The loops are clipped to the image's size, so an area may run past its edge.
    for (std::uint32_t y = area.y; y < std::min(area.y + area.height, image.height); ++y)
        for (std::uint32_t x = area.x; x < std::min(area.x + area.width, image.width); ++x)
            if (std::memcmp(image.pixel(x, y), source.pixel(x + origin.first, y + origin.second),
                            4) != 0)
                ++changed;
    return changed;
}

class EditorOutput : public testing::SharingDesktop {
  protected:
    void SetUp() override {
        SharingDesktop::SetUp();
        // Set after the base SetUp, so it applies to the editors each test opens.
        env.set("XDG_CURRENT_DESKTOP", "GNOME");
    }

    std::unique_ptr<EditorWindow> open_editor(RgbaImage image) {
        auto editor = create_editor_window(AnnotationSession(std::move(image)));
        present_editor_window(*editor, std::nullopt);
        // Waits until the window is mapped and its pending geometry is done, so actions run on a
        // fully laid-out editor.
        EXPECT_TRUE(wait_for([&] {
            return gtk_widget_get_mapped(GTK_WIDGET(editor->window())) &&
                   !editor->geometry_line_pending();
        }));
        return editor;
    }

    static void activate(EditorWindow& editor, const char* action) {
        // Activates the named action through the editor's action group, as a menu item or shortcut
        // would.
        g_action_group_activate_action(editor.action_group(), action, nullptr);
    }

    // Disposes the editor as the poll tick does and waits until its window
    // object is gone for good.
    void dispose_and_wait(std::unique_ptr<EditorWindow>& editor) {
        GtkWindow* window = editor->window();
        // The weak pointer sets `window` to null once the object is finalized, which the wait
        // below polls for.
        g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
        editor.reset();
        EXPECT_TRUE(wait_for([&] { return window == nullptr; }));
        // After a timeout the weak pointer is removed, so a later finalize cannot write into this
        // stack variable once it is gone.
        if (window)
            g_object_remove_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
    }

    std::filesystem::path save_folder() const { return home.pictures() / "Vindara"; }
    std::vector<ShareRecord> history() const {
        return parse_share_history(testing::read_text(history_path()));
    }
};

// ---- Save ----------------------------------------------------------------------

TEST_F(EditorOutput, SaveWritesTheTypedTextAndPendingCropUnderTheTimeAndCloses) {
    // With the folder setting removed, the save falls back to the pictures folder's Vindara
    // subfolder.
    settings_remove(shared_settings(), "saveDirectoryPath");
    const RgbaImage source = testing::sample_image(400, 300, 7);
    auto editor = open_editor(source);
    std::shared_ptr<CanvasState> state = editor->canvas_state();
    // An unfinished edit: the save must commit it first, which is why one annotation is found
    // afterwards.
    state->text_edit = TextEdit{"Hello", {60, 120}, 5};
    state->session.pending_crop = LogicalRect{20, 40, 240, 150};

    // The file name holds the save time, so every second between before and after is accepted.
    const std::int64_t before = now_seconds();
    activate(*editor, "editor.save");
    const std::int64_t after = now_seconds();
    // Saving closes the editor before the action returns.
    EXPECT_TRUE(editor->closed());

    const auto files = files_in(save_folder());
    ASSERT_EQ(files.size(), 1u);
    std::vector<std::string> names;
    for (std::int64_t t = before; t <= after; ++t)
        names.push_back(capture_file_name(t, 0, ImageFormat::Png));
    EXPECT_THAT(names, Contains(files[0].filename().string()));

    // The file holds what the editor showed last: cropped, with the text.
    ASSERT_EQ(state->session.annotations.size(), 1u);
    EXPECT_EQ(state->session.annotations[0].text, "Hello");
    const auto saved = decode_png(read_bytes(files[0]));
    ASSERT_TRUE(saved.has_value());
    ASSERT_EQ(saved->width, 240u);
    ASSERT_EQ(saved->height, 150u);
    // The capture from the crop's corner on, pixel for pixel, except where
    // the text begins at (40, 80) of the crop: there the text shows.
    const Area text{36, 40, 204, 110};
    EXPECT_EQ(changed_outside(*saved, source, {20, 40}, {text}), 0u);
    // More than 20 changed pixels in that area show the committed text was drawn.
    EXPECT_GT(changed_inside(*saved, source, {20, 40}, text), 20u);

    EXPECT_TRUE(wait_for([&] { return shown("Saved to " + files[0].string()); }));
}

// The notice names the saved file wherever the translation does.
TEST_F(EditorOutput, TheSavedNoticeNamesTheFileAtEveryPlaceholder) {
    testing::TempDir locales("vindara-locales");
    std::filesystem::create_directories(locales.path() / "shared");
    // A German string with two %@ placeholders; both must be replaced by the saved path.
    std::ofstream(locales.path() / "shared" / "de.strings")
        << "\"hud.saved\" = \"%@ gespeichert (%@)\";\n";
    env.set("VINDARA_LOCALES_DIR", locales.path().string());
    // The language is restored when the scope ends, even when an assertion leaves the test early.
    struct UsualLanguageAfter {
        ~UsualLanguageAfter() { set_app_language(AppLanguage::System); }
    } usual_language_after;
    set_app_language(AppLanguage::German);
    settings_remove(shared_settings(), "saveDirectoryPath");

    auto editor = open_editor(solid(64, 48, 90));
    activate(*editor, "editor.save");
    const auto files = files_in(save_folder());
    ASSERT_EQ(files.size(), 1u);
    const std::string path = files[0].string();
    EXPECT_TRUE(wait_for([&] { return shown(path + " gespeichert (" + path + ")"); }));
}

// Only the exact lower-case "jpeg" gives a .jpg file; "JPEG", "jpg", an empty value and an absent
// key all give PNG. An empty folder setting means the default folder.
TEST(EditorSaveFormat, OnlyExactlyJpegSavesAJpegAndAnEmptyFolderMeansTheDefault) {
    struct Case {
        std::optional<const char*> format;
        const char* extension;
    };
    const Case cases[] = {{"jpeg", ".jpg"}, {"JPEG", ".png"}, {"png", ".png"},
                          {"jpg", ".png"},  {"", ".png"},     {std::nullopt, ".png"}};
    for (const Case& c : cases) {
        // A fresh home per case keeps each case's saved file apart.
        testing::TempHome home;
        testing::CanvasFixture canvas(64, 48);
        canvas.state().session.annotations.push_back(box(8, 8, 30, 20));
        settings_set_string(canvas.settings(), "saveDirectoryPath", "");
        if (c.format) settings_set_string(canvas.settings(), "saveFormat", *c.format);
        SaveResult saved = save_annotated_image(canvas.state());
        ASSERT_TRUE(saved.has_value()) << (c.format ? *c.format : "absent");
        EXPECT_EQ(saved->parent_path(), home.pictures() / "Vindara");
        EXPECT_EQ(saved->extension(), c.extension);
        const auto bytes = read_bytes(*saved);
        ASSERT_GE(bytes.size(), 4u);
        if (std::string_view(c.extension) == ".jpg") {
            // A JPEG file begins with the SOI marker bytes FF D8.
            EXPECT_EQ(bytes[0], 0xFF);
            EXPECT_EQ(bytes[1], 0xD8);
        } else {
            // The blank capture with the box's red lines on it.
            const auto png = decode_png(bytes);
            ASSERT_TRUE(png.has_value());
            // (8, 18) lies on the box's left edge, halfway between y 8 and 28, so it must be the
            // stroke's red.
            const std::uint8_t* edge = png->pixel(8, 18);
            EXPECT_TRUE(edge[0] == 255 && edge[1] < 40 && edge[2] < 40 && edge[3] == 255);
            // Outside (3, 3) to (43, 33), which holds the box from 8 to 38 by 8 to 28 plus its
            // stroke, the saved picture equals a new 64 by 48 image.
            EXPECT_EQ(changed_outside(*png, RgbaImage(64, 48), {0, 0}, {{3, 3, 40, 30}}), 0u);
        }
    }
}

TEST_F(EditorOutput, AFolderThatCannotBeMadeShowsTheAlertAndKeepsTheEditorForARetry) {
    // A regular file where a folder is needed fails even for root.
    const auto blocker = home.root() / "blocker";
    // A regular file where the save folder's parent should be makes the folder impossible to
    // create.
    std::ofstream(blocker) << "x";
    settings_set_string(shared_settings(), "saveDirectoryPath", (blocker / "shots").string());
    auto editor = open_editor(solid(200, 100, 90));
    editor->canvas_state()->session.pending_crop = LogicalRect{10, 10, 100, 50};

    activate(*editor, "editor.save");
    // A failed save keeps the editor open and shows one alert, transient for the editor, with the
    // system error in its text.
    EXPECT_FALSE(editor->closed());
    auto alerts = testing::visible_alerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(testing::alert_text(alerts[0]),
              "Couldn't save the screenshot. (Not a directory (os error 20))");
    EXPECT_EQ(gtk_window_get_transient_for(alerts[0]), editor->window());
    // The crop was applied and stays applied.
    EXPECT_EQ(editor->canvas_state()->session.base_image->width, 100u);
    // Dismisses the alert so the retry can run.
    testing::answer_alert(alerts[0], 0);

    std::filesystem::remove(blocker);
    // With the blocker gone, the same action creates the folder, saves one file and closes.
    activate(*editor, "editor.save");
    EXPECT_TRUE(editor->closed());
    EXPECT_EQ(files_in(blocker / "shots").size(), 1u);
}

// ---- Copy ----------------------------------------------------------------------

TEST_F(EditorOutput, CopyOffersPngThenTiffThatAnotherClientReadsAfterTheEditorIsGone) {
    const RgbaImage source = testing::sample_image(320, 200, 5);
    auto editor = open_editor(source);
    std::shared_ptr<CanvasState> state = editor->canvas_state();
    // Three boxes 60 px apart plus an unfinished text edit; the copy commits the text, which makes
    // the fourth annotation checked below.
    for (int i = 0; i < 3; ++i) state->session.annotations.push_back(box(20 + 60 * i, 30, 40, 90));
    state->text_edit = TextEdit{"copied", {30, 180}, 6};

    activate(*editor, "editor.copy");
    EXPECT_TRUE(editor->closed());
    EXPECT_TRUE(wait_for([] { return shown("Copied"); }));
    EXPECT_EQ(state->session.annotations.size(), 4u);
    // The test drops its reference to the state before disposing, so no canvas state it holds
    // outlives the editor; the later read depends only on what the copy left on the clipboard.
    state.reset();
    dispose_and_wait(editor);

    const auto types = testing::clipboard_mime_types();
    const auto png = std::find(types.begin(), types.end(), "image/png");
    const auto tiff = std::find(types.begin(), types.end(), "image/tiff");
    ASSERT_NE(png, types.end());
    ASSERT_NE(tiff, types.end());
    // PNG must be offered ahead of TIFF.
    EXPECT_LT(png, tiff);

    const auto prefix = home.root() / "read";
    // The reader runs as another X client and writes each requested type to the prefix with ".0",
    // ".1", and so on appended.
    auto reader = testing::ChildProcess::start(
        {VINDARA_CLIPBOARD_READER, prefix.string(), "image/png", "image/tiff"});
    ASSERT_TRUE(reader.has_value()) << reader.error().message;
    // The agent answers the reader from its main loop, as it does while
    // resident.
    std::optional<int> status;
    // The main context keeps iterating while the reader runs, so this process can answer its
    // clipboard requests; the exit check does not block.
    testing::iterate_main_context_until(
        [&] {
            status = reader->wait_for_exit(std::chrono::milliseconds(0));
            return status.has_value();
        },
        std::chrono::seconds(60));
    ASSERT_EQ(status, 0);
    const auto read_png = decode_png(read_bytes(prefix.string() + ".0"));
    ASSERT_TRUE(read_png.has_value());
    ASSERT_EQ(read_png->width, 320u);
    ASSERT_EQ(read_png->height, 200u);
    // The capture as it was, but for three red boxes (6 px lines) and the
    // text typed at (30, 180).
    std::vector<Area> drawn{{26, 140, 294, 60}};
    for (std::uint32_t i = 0; i < 3; ++i) {
        const std::uint32_t left = 20 + 60 * i;
        // Each box spans left to left + 40 and y 30 to 120; the area adds 5 px on each side for
        // the 6 px stroke.
        drawn.push_back({left - 5, 25, 50, 100});
        for (const auto& edge :
             {std::pair{left, 75u}, std::pair{left + 40, 75u}, std::pair{left + 20, 30u}}) {
            const std::uint8_t* pixel = read_png->pixel(edge.first, edge.second);
            EXPECT_TRUE(pixel[0] == 255 && pixel[1] < 40 && pixel[2] < 40 && pixel[3] == 255)
                << "box " << i << " at " << edge.first << ", " << edge.second;
        }
    }
    EXPECT_EQ(changed_outside(*read_png, source, {0, 0}, drawn), 0u);
    EXPECT_GT(changed_inside(*read_png, source, {0, 0}, drawn[0]), 20u);
    // The TIFF offered holds the same picture.
    EXPECT_EQ(read_bytes(prefix.string() + ".1"), encode_tiff(*read_png).value());
}

// ---- Share ---------------------------------------------------------------------

TEST_F(EditorOutput, ShareClosesTheEditorAtOnceThenRecordsCopiesAndAnnounces) {
    ::testing::internal::CaptureStderr();
    auto editor = open_editor(testing::sample_image(640, 400, 7));
    editor->canvas_state()->session.annotations.push_back(box(100, 100, 200, 100));
    activate(*editor, "editor.share");
    // Sharing closes the editor at once; the upload, history record, clipboard and notice follow
    // later.
    EXPECT_TRUE(editor->closed());
    dispose_and_wait(editor);

    ASSERT_TRUE(wait_for([&] { return history().size() == 1 && shown("URL copied"); }));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("Vindara: share uploaded https://share.example/s/share1\n"));
    EXPECT_THAT(err, Not(HasSubstr("share failed")));

    const auto records = history();
    EXPECT_EQ(records[0].url, "https://share.example/s/share1");
    ASSERT_TRUE(records[0].thumbnail.has_value());
    const auto thumbnail = decode_png(records[0].thumbnail->png());
    ASSERT_TRUE(thumbnail.has_value());
    // The thumbnail stored in the record keeps the capture's full 640 by 400.
    EXPECT_EQ(thumbnail->width, 640u);
    EXPECT_EQ(thumbnail->height, 400u);

    const auto clipboard = testing::read_clipboard("text/plain;charset=utf-8");
    ASSERT_TRUE(clipboard.has_value());
    EXPECT_EQ(std::string(clipboard->bytes.begin(), clipboard->bytes.end()),
              "https://share.example/s/share1");
}

TEST_F(EditorOutput, TwoQuickSharesGiveTwoRecords) {
    auto first = open_editor(testing::sample_image(200, 120, 1));
    activate(*first, "editor.share");
    auto second = open_editor(testing::sample_image(200, 120, 2));
    activate(*second, "editor.share");
    EXPECT_TRUE(first->closed());
    EXPECT_TRUE(second->closed());
    ASSERT_TRUE(wait_for([&] { return history().size() == 2; }));
    std::vector<std::string> ids;
    for (const auto& record : history()) ids.push_back(record.id);
    // The two uploads may finish in either order, so the ids are sorted before comparing.
    std::sort(ids.begin(), ids.end());
    EXPECT_THAT(ids, ElementsAre("share1", "share2"));
    EXPECT_EQ(service.requests(ShareRoute::Upload).size(), 2u);
}

TEST_F(EditorOutput, AServiceErrorIsReportedWithTheShareErrorTitle) {
    // A scripted 500 reply makes the upload fail.
    service.script(ShareRoute::Upload, ScriptedReply::answer(500));
    ::testing::internal::CaptureStderr();
    auto editor = open_editor(testing::sample_image(120, 80, 3));
    activate(*editor, "editor.share");
    EXPECT_TRUE(editor->closed());
    ASSERT_TRUE(wait_for([&] { return shown("Couldn't upload the screenshot"); }));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("Vindara: share failed: "));
    EXPECT_THAT(err, Not(HasSubstr("share uploaded")));
    // A failed share writes no history file at all.
    EXPECT_FALSE(std::filesystem::exists(history_path()));
}

TEST_F(EditorOutput, AShareMadeWhileTheSharesWindowIsOpenSurvivesADeleteThere) {
    ShareHistory old{history_path(), {}, false};
    for (const char* id : {"a", "b"}) {
        ShareRecord record;
        record.id = id;
        record.url = std::string("https://share.example/s/") + id;
        record.created_at = share_time_from_seconds(1772841600);
        // The seeded records expire three days from now, so both still count as live shares.
        record.expires_at = share_time_from_seconds(now_seconds() + 3 * 86400);
        old.records.push_back(record);
    }
    ASSERT_TRUE(share_history_save(old));
    auto application = GObjectPtr<GtkApplication>::adopt(
        gtk_application_new("dev.tormel.vindara.test", G_APPLICATION_NON_UNIQUE));
    ASSERT_TRUE(g_application_register(G_APPLICATION(application.get()), nullptr, nullptr));
    SharesWindow shares = build_shares_window(application.get(), history_path());
    present_shares_window(shares);
    ASSERT_TRUE(wait_for([&] { return gtk_widget_get_mapped(shares.window); }));

    auto editor = open_editor(testing::sample_image(300, 200, 4));
    activate(*editor, "editor.share");
    // The new share reaches the file while the open window still lists only a and b.
    ASSERT_TRUE(wait_for([&] { return history().size() == 3; }));

    // The window still shows a and b; delete b there.
    auto deletes = testing::widgets_with_class(shares.cards_box, "vindara-share-delete");
    ASSERT_EQ(deletes.size(), 2u);
    // The second delete button belongs to b.
    g_signal_emit_by_name(deletes[1], "clicked");
    auto confirm = testing::visible_alerts();
    ASSERT_EQ(confirm.size(), 1u);
    testing::answer_alert(confirm[0], 0);
    ASSERT_TRUE(wait_for([&] { return shown("Share deleted"); }));

    std::vector<std::string> ids;
    for (const auto& record : history()) ids.push_back(record.id);
    // Deleting b through the window's old list keeps the newer share1 in the file instead of
    // writing that list back.
    EXPECT_THAT(ids, ElementsAre("share1", "a"));
    // The delete request goes to the service under b's id.
    EXPECT_EQ(service.requests(ShareRoute::Delete).at(0).raw_path, "/api/v1/shares/b");
}

}  // namespace
}  // namespace vindara
