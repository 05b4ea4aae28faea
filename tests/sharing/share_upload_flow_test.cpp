/*
 * Tests the share upload path from end to end: an image goes to start_share_upload, the main loop
 * runs until the on_finished callback fires, and each test then checks what the upload left
 * behind. That means the stderr line, the records in the history file, the clipboard text and the
 * notice shown. The SharingDesktop fixture supplies the fake share service, the history path and
 * wait_for. The last test builds its own environment so that it can run a KDE session with no
 * display.
 */
#include "sharing/share_upload_flow.h"

#include <gmock/gmock.h>
#include <sys/stat.h>

#include <algorithm>

#include "sharing/sharing_desktop.h"
#include "support/clipboard_reading.h"
#include "support/fake_plasma_osd.h"
#include "support/test_images.h"
#include "utilities/png_decoding.h"

namespace vindara {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ScriptedReply;
using testing::ShareRoute;

// Adds two helpers on top of SharingDesktop. Both are driven by polling the main loop through
// wait_for, so their checks see only what the loop has already handled.
class ShareUploadFlow : public testing::SharingDesktop {
  protected:
    // Whether a notice with this text comes up; notices are made on the main
    // loop once the session's kind is known.
    bool notice_shown(const std::string& text) {
        // Returns wait_for's verdict. The window labels are re-read on each poll, because the
        // notice may appear only after a few loop turns.
        return wait_for([&] {
            const auto texts = testing::label_texts_of_visible_windows();
            return std::find(texts.begin(), texts.end(), text) != texts.end();
        });
    }

    // Starts an upload the way the editor does and runs the main loop until
    // its poller has handled the result.
    std::optional<ShareUploadResult> share(RgbaImage image) {
        // This stays empty if the callback never runs. The EXPECT below then fails, and the
        // nullopt returned makes the caller's ASSERT on the result stop the test.
        std::optional<ShareUploadResult> finished;
        start_share_upload(std::move(image), {.on_finished = [&](const ShareUploadResult& result) {
                               finished.emplace(result);
                           }});
        // The callback writes into this local optional, so the wait keeps the optional alive until
        // the result is in.
        EXPECT_TRUE(wait_for([&] { return finished.has_value(); }));
        return finished;
    }
};

TEST_F(ShareUploadFlow, AnUploadIsRecordedCopiedAndAnnounced) {
    ::testing::internal::CaptureStderr();
    // Worked size: 1920x1080 is 16:9, and the 880-wide thumbnail checked below keeps that ratio
    // (1080 × 880 / 1920 = 495).
    auto result = share(testing::sample_image(1920, 1080, 3));
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result && result->has_value());

    EXPECT_EQ(err, "Vindara: share uploaded https://share.example/s/share1\n");

    // One compact record in the user's history file.
    const std::string text = testing::read_text(history_path());
    // No space or newline anywhere in the file shows the history is written as compact JSON on a
    // single line.
    EXPECT_EQ(text.find_first_of(" \n"), std::string::npos);
    const auto records = parse_share_history(text);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].id, "share1");
    EXPECT_EQ(records[0].url, "https://share.example/s/share1");
    EXPECT_EQ(records[0].status, ShareStatus::Uploaded);
    ASSERT_TRUE(records[0].thumbnail.has_value());
    // The thumbnail is kept as PNG bytes in the record, so decoding them is how the test learns
    // its size.
    const auto thumbnail = decode_png(records[0].thumbnail->png());
    ASSERT_TRUE(thumbnail.has_value());
    EXPECT_EQ(thumbnail->width, 880u);
    EXPECT_EQ(thumbnail->height, 495u);

    const auto clipboard = testing::read_clipboard("text/plain;charset=utf-8");
    ASSERT_TRUE(clipboard.has_value());
    EXPECT_EQ(std::string(clipboard->bytes.begin(), clipboard->bytes.end()),
              "https://share.example/s/share1");
    EXPECT_TRUE(notice_shown("URL copied"));
}

// Seeds 1 and 2 give two different images. The later share must come first in the file and the
// earlier one must stay.
TEST_F(ShareUploadFlow, ASecondShareGoesFirstAndKeepsTheFirst) {
    for (std::uint32_t seed : {1u, 2u}) {
        auto result = share(testing::sample_image(64, 40, seed));
        ASSERT_TRUE(result && result->has_value());
    }
    const auto records = parse_share_history(testing::read_text(history_path()));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].id, "share2");
    EXPECT_EQ(records[1].id, "share1");
}

TEST_F(ShareUploadFlow, AFailedUploadIsReportedAndRecordsNothing) {
    struct Case {
        ScriptedReply reply;
        const char* line;
        const char* notice;
    };
    // Each case scripts one reply. 503 maps to StoragePaused; 413 maps to TooLarge, and its 10 MB
    // limit shows in the notice. A 201 whose body still yields InvalidResponse shows that a
    // success status alone is not enough.
    const Case cases[] = {
        {ScriptedReply::answer(503), "Vindara: share failed: StoragePaused\n",
         "Couldn't upload the screenshot"},
        {ScriptedReply::answer(413), "Vindara: share failed: TooLarge { max_mb: 10 }\n",
         "Screenshot is too large (10 MB limit)"},
        {ScriptedReply::answer(
             201, R"({"id":"s9","url":"https://share.example/s/s9","expiresAt":"later"})"),
         "Vindara: share failed: InvalidResponse\n", "Couldn't upload the screenshot"},
    };
    for (const auto& c : cases) {
        service.script(ShareRoute::Upload, c.reply);
        ::testing::internal::CaptureStderr();
        auto result = share(testing::sample_image(32, 32, 1));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
        // The callback did run, so the optional is set, but what it holds is the error rather than
        // a share.
        ASSERT_TRUE(result.has_value());
        EXPECT_FALSE(result->has_value());
        EXPECT_TRUE(notice_shown(c.notice)) << c.notice;
    }
    // Checked only after all three cases: none of the failures created a history file.
    EXPECT_FALSE(std::filesystem::exists(history_path()));
}

// Each case puts something other than a regular file at the history's place. The upload must still
// succeed and copy its link, while stderr and the notice say the record was not kept.
TEST_F(ShareUploadFlow, AShareThatCannotBeKeptSaysSoAndStillCopiesTheLink) {
    struct Case {
        const char* label;
        void (*make)(const std::filesystem::path& history);
        const char* cause;
    };
    // Each of these fails for root as well.
    const Case cases[] = {
        {"a file where the folder should be",
         [](const std::filesystem::path& history) {
             std::filesystem::remove_all(history.parent_path());
             testing::write_text(history.parent_path(), "in the way");
         },
         "Not a directory"},
        {"a folder where the file should be",
         [](const std::filesystem::path& history) { std::filesystem::create_directories(history); },
         "is not a regular file"},
        {"a pipe where the file should be",
         [](const std::filesystem::path& history) {
             std::filesystem::create_directories(history.parent_path());
             // mkfifo returns 0 on success. ASSERT works here because the lambda returns void.
             ASSERT_EQ(::mkfifo(history.c_str(), 0600), 0);
         },
         "is not a regular file"},
    };
    const std::filesystem::path history = history_path();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts with no history folder at all, so what one case made cannot leak into
        // the next.
        std::filesystem::remove_all(history.parent_path());
        c.make(history);
        ::testing::internal::CaptureStderr();
        auto result = share(testing::sample_image(32, 32, 4));
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(result && result->has_value());
        EXPECT_THAT(err, HasSubstr("Vindara: share uploaded " + (*result)->url + "\n"));
        EXPECT_THAT(err, HasSubstr("Vindara: the share was not kept in " + history.string() + ": " +
                                   c.cause + "\n"));
        EXPECT_TRUE(notice_shown("URL copied, but not kept in My Shares"));
        // Only the longer notice may be shown; the plain "URL copied" must not appear beside it.
        EXPECT_THAT(testing::label_texts_of_visible_windows(), Not(Contains("URL copied")));
        const auto clipboard = testing::read_clipboard("text/plain;charset=utf-8");
        ASSERT_TRUE(clipboard.has_value());
        EXPECT_EQ(std::string(clipboard->bytes.begin(), clipboard->bytes.end()), (*result)->url);
    }

    // A link at the history's name is no such failure: the share is kept in
    // a file of the agent's own that takes the link's place, and the list
    // the link pointed at is left as it was.
    std::filesystem::remove_all(history.parent_path());
    // The folder is rebuilt here because the last case above left a pipe in it.
    std::filesystem::create_directories(history.parent_path());
    testing::write_text(history.parent_path() / "theirs.json", "[1,2,3]");
    std::filesystem::create_symlink(history.parent_path() / "theirs.json", history);
    ::testing::internal::CaptureStderr();
    auto result = share(testing::sample_image(32, 32, 4));
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result && result->has_value());
    EXPECT_THAT(err, Not(HasSubstr("not kept")));
    // symlink_status looks at the name itself rather than what it points to, so this passes only
    // if a regular file has replaced the link.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(history)));
    const auto kept = parse_share_history(testing::read_text(history));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].url, (*result)->url);
    // The file the link pointed at still holds its earlier contents.
    EXPECT_EQ(testing::read_text(history.parent_path() / "theirs.json"), "[1,2,3]");
    std::filesystem::remove_all(history.parent_path());
}

// With no display there is no clipboard: the notice must not claim a copy.
// A KDE session shows its notices through Plasma, so they are seen without
// a display too.
TEST(ShareUploadWithoutDisplay, SaysTheLinkWasNotCopied) {
    // There is no fixture here. HTTP, a temporary home, a test bus and the environment are set up
    // by hand, the session is marked as KDE with no display, and a fake Plasma OSD listens on the
    // bus.
    http_global_init();
    testing::TempHome home;
    testing::TestBus bus;
    testing::ScopedEnv env;
    testing::use_kde_session_without_display(env);
    testing::FakePlasmaOsd plasma(bus);
    testing::FakeShareService service;
    // Points the shared settings at the fake service so the upload goes to it.
    settings_set_string(shared_settings(), "apiBaseURL", service.base_url());

    std::optional<ShareUploadResult> finished;
    ::testing::internal::CaptureStderr();
    start_share_upload(
        testing::sample_image(48, 32, 2),
        {.on_finished = [&](const ShareUploadResult& result) { finished.emplace(result); }});
    // Waits up to 60 seconds, which gives the upload far more room than a single poll.
    ASSERT_TRUE(testing::run_main_loop_until([&] { return finished.has_value(); },
                                             std::chrono::seconds(60)));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Vindara: share uploaded https://share.example/s/share1\n");
    ASSERT_TRUE(finished->has_value());
    // Confirms that no GDK display exists, so no clipboard can have been written.
    EXPECT_EQ(gdk_display_get_default(), nullptr);
    // The notice goes over the bus to the fake OSD, so the test waits until it has recorded a
    // call.
    ASSERT_TRUE(testing::run_main_loop_until([&] { return !plasma.calls().empty(); }));
    EXPECT_EQ(plasma.calls(),
              (std::vector<testing::FakePlasmaOsd::Call>{
                  {"dialog-information-symbolic", "Shared, but the URL couldn't be copied"}}));
    // The share is still recorded in vindara/shares.json under the temporary data home.
    EXPECT_EQ(parse_share_history(testing::read_text(home.data_home() / "vindara" / "shares.json"))
                  .size(),
              1u);
}

}  // namespace
}  // namespace vindara
