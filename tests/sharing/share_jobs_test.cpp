/*
 * Tests how a captured image becomes a share upload and how shares are later deleted. Each test
 * gets the ShareJobs fixture: a temporary home for settings and a fake share service, and
 * apiBaseURL points at that service before every test. Tests change settings through
 * settings_set_string and settings_remove, then call one step: share_expiry_days,
 * prepare_share_upload, make_share_thumbnail, run_share_upload, share_record_from_upload or
 * run_share_delete. They check the result against the requests the fake service recorded and the
 * replies scripted for it. The last test checks that the worker functions report over a channel.
 */
#include "sharing/share_jobs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/fake_share_service.h"
#include "support/temp_home.h"
#include "support/test_images.h"
#include "telemetry/http_request.h"
#include "telemetry/installation_id.h"
#include "utilities/image_encoding.h"
#include "utilities/png_decoding.h"

namespace vindara {
namespace {

using ::testing::HasSubstr;
using testing::FakeShareService;
using testing::ScriptedReply;
using testing::ShareRoute;

// Reads the whole file as raw bytes, so the JSON settings file can be parsed as written.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Builds an image of one opaque colour, writing four bytes per pixel in RGBA order.
RgbaImage flat(std::uint32_t width, std::uint32_t height) {
    RgbaImage image(width, height);
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        image.pixels[i] = 30;
        image.pixels[i + 1] = 120;
        image.pixels[i + 2] = 220;
        image.pixels[i + 3] = 255;
    }
    return image;
}

// Returns one field of a recorded multipart form, taking the boundary from the Content-Type
// header. It returns nullopt if the header has no usable boundary, the body does not parse, or no
// part has that name.
std::optional<std::string> form_field(const testing::RecordedRequest& request,
                                      std::string_view name) {
    auto boundary = testing::multipart_boundary(request.header("Content-Type").value_or(""));
    auto parts = testing::parse_multipart_body(request.body, boundary.value_or(""));
    if (!parts) return std::nullopt;
    for (const auto& part : *parts)
        if (part.name == name) return part.content;
    return std::nullopt;
}

class ShareJobs : public ::testing::Test {
  protected:
    // Sets up the HTTP layer once for the whole suite, before any test sends a request.
    static void SetUpTestSuite() { http_global_init(); }
    void SetUp() override {
        // Ends the URL with a slash. Paths like /api/v1/shares/... are then built on the fake
        // service's root.
        settings_set_string(shared_settings(), "apiBaseURL", service.base_url() + "/");
    }
    const AppSettings& settings() const { return shared_settings(); }

    // Prepares an upload from a 64×48 flat image by default. A failed prepare is reported but
    // returns an empty job, so the calling test keeps running.
    ShareUploadJob job(RgbaImage image = flat(64, 48)) {
        auto prepared = prepare_share_upload(std::move(image), settings(),
                                             std::chrono::system_clock::now());
        EXPECT_TRUE(prepared.has_value());
        return prepared.value_or(ShareUploadJob{});
    }

    testing::TempHome home;
    FakeShareService service;
};

TEST_F(ShareJobs, ExpiryDaysAreHeldToAWeekAndOtherwiseLeftToTheService) {
    struct Case {
        std::optional<const char*> stored;
        std::optional<std::uint32_t> expected;
    };
    // Values above seven are capped at 7, so "30" gives 7. A leading plus is accepted ("+2" gives
    // 2). Zero, negatives, text, a leading space, an empty string and a missing key all give
    // nullopt, which leaves the expiry to the service.
    const Case cases[] = {
        {"30", 7}, {"7", 7}, {"3", 3}, {"1", 1}, {"+2", 2},
        {"0", std::nullopt}, {"-3", std::nullopt}, {"abc", std::nullopt}, {" 5", std::nullopt},
        {"", std::nullopt}, {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        if (c.stored)
            settings_set_string(settings(), "shareExpirationDays", *c.stored);
        else
            settings_remove(settings(), "shareExpirationDays");
        // Labels a failure with the stored text, or "(missing)" when the key was removed.
        EXPECT_EQ(share_expiry_days(settings()), c.expected) << c.stored.value_or("(missing)");
    }
}

TEST_F(ShareJobs, OnlyLowerCaseJpegUploadsAJpeg) {
    struct Case {
        std::optional<const char*> format;
        bool jpeg;
    };
    // Only the exact string "jpeg" picks JPEG. Upper case, "jpg", "png" and a missing setting all
    // fall back to PNG.
    const Case cases[] = {{"jpeg", true}, {"JPEG", false}, {"jpg", false}, {"png", false},
                          {std::nullopt, false}};
    for (const auto& c : cases) {
        if (c.format)
            settings_set_string(settings(), "uploadFormat", *c.format);
        else
            settings_remove(settings(), "uploadFormat");
        const ShareUploadJob made = job();
        EXPECT_EQ(made.format == ImageFormat::Jpeg, c.jpeg) << c.format.value_or("(missing)");
        // Uses 0 for an empty encoding, so the check fails without reading past the end.
        const std::uint8_t first = made.encoded.empty() ? 0 : made.encoded[0];
        // JPEG data starts with byte 0xFF and PNG data with 0x89. This checks the bytes really
        // match the format the job claims.
        EXPECT_EQ(first, c.jpeg ? 0xFF : 0x89) << c.format.value_or("(missing)");
    }
}

TEST_F(ShareJobs, AnImageThatDoesNotEncodeMakesNoJob) {
    // A default-constructed image cannot be encoded, so no job comes back and nothing is sent.
    EXPECT_FALSE(prepare_share_upload(RgbaImage{}, settings(), {}).has_value());
}

TEST_F(ShareJobs, ThumbnailsFitEightHundredEightyPixels) {
    struct Case {
        std::uint32_t width, height, thumb_width, thumb_height;
    };
    // The longer side is scaled to 880 and the other side kept in proportion. For 1920×1080 the
    // height is 1080·880/1920 = 495. For 880×4000 the width is 880·880/4000 = 193.6, which becomes
    // 194. For 3000×2 the height is 0.59, which becomes 1. An 800×600 image already fits and keeps
    // its size.
    const Case cases[] = {{1920, 1080, 880, 495}, {880, 4000, 194, 880}, {3000, 2, 880, 1},
                          {800, 600, 800, 600}};
    for (const auto& c : cases) {
        const RgbaImage image = testing::sample_image(c.width, c.height, 7);
        const auto png = make_share_thumbnail(image);
        ASSERT_TRUE(png.has_value()) << c.width;
        const auto decoded = decode_png(*png);
        ASSERT_TRUE(decoded.has_value()) << c.width;
        EXPECT_EQ(decoded->width, c.thumb_width);
        EXPECT_EQ(decoded->height, c.thumb_height);
        // An image that already fits must not be resampled, so it decodes to the same pixels.
        if (c.width <= 880 && c.height <= 880) {
            EXPECT_EQ(*decoded, image);  // its own pixels
        }
    }
}

TEST_F(ShareJobs, UploadMakesARecordWithThumbnailExpiryAndTheIdStoredBeforehand) {
    // With no stored id, prepare_share_upload has to create one and save it.
    settings_remove(settings(), kInstallationIdKey);
    settings_set_string(settings(), "shareExpirationDays", "30");
    const ShareTime created = share_time_from_seconds(1709629623);
    auto prepared = prepare_share_upload(flat(1920, 1080), settings(), created);
    ASSERT_TRUE(prepared.has_value());

    // The new id is on disk before anything goes to the service.
    EXPECT_TRUE(service.requests().empty());
    // Reads the settings file straight from disk to prove the id was saved, not just held in
    // memory.
    const auto stored = nlohmann::json::parse(read_text(home.config_home() / "vindara" / "settings.json"));
    ASSERT_TRUE(stored.contains(kInstallationIdKey));
    const std::string id = stored[std::string(kInstallationIdKey)];
    EXPECT_TRUE(is_valid_installation_id(id));
    EXPECT_EQ(prepared->installation_id, id);

    auto result = run_share_upload(*prepared, settings());
    ASSERT_TRUE(result.has_value()) << share_error_debug_fmt(result.error());
    EXPECT_EQ(result->id, "share1");
    EXPECT_EQ(result->url, "https://share.example/s/share1");
    EXPECT_EQ(result->status, ShareStatus::Uploaded);
    EXPECT_EQ(result->created_at, created);
    // The expiry comes from the service's expiresAt. It is not the creation time plus the seven
    // days that were requested.
    EXPECT_EQ(share_time_seconds(result->expires_at), 1893553445);  // 2030-01-02T03:04:05Z
    ASSERT_TRUE(result->thumbnail.has_value());
    const auto thumbnail = decode_png(result->thumbnail->png());
    ASSERT_TRUE(thumbnail.has_value());
    EXPECT_EQ(thumbnail->width, 880u);
    EXPECT_EQ(thumbnail->height, 495u);

    const auto uploads = service.requests(ShareRoute::Upload);
    ASSERT_EQ(uploads.size(), 1u);
    // The installation id is sent twice, once as a header and once as a form field.
    EXPECT_EQ(uploads[0].header("X-Installation-Id"), id);
    EXPECT_EQ(form_field(uploads[0], "installationId"), id);
    // The stored "30" is sent as "7", the capped value from share_expiry_days.
    EXPECT_EQ(form_field(uploads[0], "expiresInDays"), "7");
    EXPECT_EQ(form_field(uploads[0], "version"), "1.0.2");

    // A later upload names the same installation.
    auto second = prepare_share_upload(flat(8, 8), settings(), created);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->installation_id, id);
    // Each prepared job gets its own idempotency key, even for the same installation and time.
    EXPECT_NE(second->idempotency_key, prepared->idempotency_key);
}

TEST_F(ShareJobs, WithoutExpirySettingTheFormAsksForNone) {
    settings_remove(settings(), "shareExpirationDays");
    auto result = run_share_upload(job(), settings());
    ASSERT_TRUE(result.has_value());
    const auto uploads = service.requests(ShareRoute::Upload);
    ASSERT_EQ(uploads.size(), 1u);
    // With no expiry setting the form leaves out expiresInDays entirely, rather than sending an
    // empty value.
    EXPECT_FALSE(form_field(uploads[0], "expiresInDays").has_value());
}

TEST_F(ShareJobs, AnswersThatCannotBeKeptAreInvalidResponses) {
    struct Case {
        const char* label;
        std::string body;
    };
    // A shared tail closes the url string and adds a valid expiry, so each case breaks only the
    // field it names.
    const std::string rest = R"(","expiresAt":"2030-01-02T03:04:05Z"})";
    const Case cases[] = {
        {"expiry not a time", R"({"id":"s1","url":"https://share.example/s/s1","expiresAt":"soon"})"},
        {"no expiry", R"({"id":"s1","url":"https://share.example/s/s1"})"},
        {"empty expiry", R"({"id":"s1","url":"https://share.example/s/s1","expiresAt":""})"},
        {"id with a slash", R"({"id":"../events","url":"https://share.example/s/x)" + rest},
        {"empty id", R"({"id":"","url":"https://share.example/s/x)" + rest},
        {"empty url", R"({"id":"s1","url":")" + rest},
        {"url with a control character",
         std::string(R"({"id":"s1","url":"https://share.example/s/)") + "\x1b[2J" + rest},
        {"url with a line break",
         std::string(R"({"id":"s1","url":"https://share.example/s/)") + "\r\nX: y" + rest},
    };
    for (const auto& c : cases) {
        // A 201 status is not enough. Each body must still yield a record, or the result is
        // InvalidResponse.
        service.script(ShareRoute::Upload, ScriptedReply::answer(201, c.body));
        auto result = run_share_upload(job(), settings());
        ASSERT_FALSE(result.has_value()) << c.label;
        EXPECT_EQ(result.error(), ShareError::of(ShareErrorKind::InvalidResponse)) << c.label;
    }
}

TEST_F(ShareJobs, RecordFromAnswerTakesExpiryBeforeTheEpochAsTheEpoch) {
    // An expiry before the epoch is clamped to time zero. With no thumbnail passed, the record has
    // none.
    const auto record = share_record_from_upload(
        {"s1", "https://share.example/s/s1", "1969-07-20T20:17:40Z"}, std::nullopt, {});
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->expires_at, share_time_from_seconds(0));
    EXPECT_FALSE(record->thumbnail.has_value());
}

TEST_F(ShareJobs, RefusalsAndMissingServiceBecomeShareErrors) {
    service.script(ShareRoute::Upload, ScriptedReply::answer(413, "{}"));
    auto too_large = run_share_upload(job(), settings());
    ASSERT_FALSE(too_large.has_value());
    // A 413 reply maps to too_large(10), not to a generic upload failure.
    EXPECT_EQ(too_large.error(), ShareError::too_large(10));

    // Nothing listens on port 1, so the connection fails. For an upload this is reported as
    // ServiceUnavailable.
    settings_set_string(settings(), "apiBaseURL", "http://127.0.0.1:1");
    ::testing::internal::CaptureStderr();
    auto unreachable = run_share_upload(job(), settings());
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(unreachable.has_value());
    EXPECT_EQ(unreachable.error(), ShareError::of(ShareErrorKind::ServiceUnavailable));
}

TEST_F(ShareJobs, DeleteSendsTheInstallationIdAndTakes404AsDone) {
    const std::string id = installation_id_from_settings(settings());
    struct Case {
        int status;
        bool deleted;
    };
    // 204 and 404 both count as deleted, since a share that is already gone is done. 200 and 500
    // become upload_failed carrying the status. Each case sends one request, which is why four are
    // recorded.
    for (const Case c : {Case{204, true}, Case{404, true}, Case{200, false}, Case{500, false}}) {
        service.script(ShareRoute::Delete, ScriptedReply::answer(c.status));
        auto result = run_share_delete("Ab_9-z", id, settings());
        EXPECT_EQ(result.has_value(), c.deleted) << c.status;
        if (!c.deleted) {
            EXPECT_EQ(result.error(),
                      ShareError::upload_failed(std::uint16_t(c.status), std::nullopt));
        }
    }
    const auto deletes = service.requests(ShareRoute::Delete);
    ASSERT_EQ(deletes.size(), 4u);
    EXPECT_EQ(deletes[0].method, "DELETE");
    EXPECT_EQ(deletes[0].raw_path, "/api/v1/shares/Ab_9-z");
    EXPECT_EQ(deletes[0].header("X-Installation-Id"), id);
    // The delete carries the id in the path and the installation id in a header, and sends no
    // body.
    EXPECT_TRUE(deletes[0].body.empty());
}

TEST_F(ShareJobs, ADeleteBlamesTheConnectionOnlyWhenNoneWasMade) {
    const std::string id = installation_id_from_settings(settings());
    // A service whose certificate nothing here trusts: the connection is
    // made and the exchange refused, which is the service's failure.
    testing::FakeShareService untrusted(testing::FakeShareService::Transport::Https);
    struct Case {
        const char* what;
        std::string base_url;
        ShareErrorKind kind;
    };
    // A delete reports NetworkUnavailable only when no connection could be made. Once connected,
    // any failure is ServiceUnavailable.
    const Case cases[] = {
        {"nothing listening", "http://127.0.0.1:1", ShareErrorKind::NetworkUnavailable},
        {"certificate refused", untrusted.base_url(), ShareErrorKind::ServiceUnavailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        settings_set_string(settings(), "apiBaseURL", c.base_url);
        auto result = run_share_delete("Ab_9-z", id, settings());
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), ShareError::of(c.kind));
    }
    settings_set_string(settings(), "apiBaseURL", service.base_url());
    // The service accepts the connection and then closes it with no reply. That counts as a
    // connection made, so the service is blamed.
    service.script(ShareRoute::Delete, ScriptedReply::closed_connection());
    auto closed = run_share_delete("Ab_9-z", id, settings());
    ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(closed.error(), ShareError::of(ShareErrorKind::ServiceUnavailable));
}

TEST_F(ShareJobs, IdsThatCouldChangeTheRequestPathAreNeverSent) {
    // Each id holds a slash, query, fragment, dot segment, percent escape, space or nothing at
    // all. Any of these would change the path or be empty, so it is refused as InvalidResponse.
    for (const char* id : {"a/b", "x?y=1", "..", "../../events", "%2e%2e", "a#b", "a b", ""}) {
        auto result = run_share_delete(id, "AbCdEfGhIjKlMnOpQrStUvWxYz012345", settings());
        ASSERT_FALSE(result.has_value()) << id;
        EXPECT_EQ(result.error(), ShareError::of(ShareErrorKind::InvalidResponse)) << id;
    }
    EXPECT_TRUE(service.requests().empty());
    // The refusal happens before any connection opens, not just before a request is sent.
    EXPECT_EQ(service.connection_count(), 0);
}

TEST_F(ShareJobs, WorkersSendExactlyOneMessage) {
    auto [upload_sender, upload_receiver] = make_channel<ShareUploadResult>();
    share_upload_thread(std::move(upload_sender), flat(32, 32));
    std::optional<ShareUploadResult> uploaded;
    // A zero wait can only succeed if the message is already queued when share_upload_thread
    // returns.
    ASSERT_EQ(upload_receiver.receive_for(uploaded, std::chrono::seconds(0)), ReceiveStatus::Value);
    ASSERT_TRUE(uploaded->has_value());
    // Disconnected after the one value shows the sender was dropped after exactly one message.
    EXPECT_EQ(upload_receiver.receive_for(uploaded, std::chrono::seconds(0)),
              ReceiveStatus::Disconnected);

    auto [failing_sender, failing_receiver] = make_channel<ShareUploadResult>();
    // An image that will not encode still sends a message, an Encoding error, so the receiver is
    // never left waiting.
    share_upload_thread(std::move(failing_sender), RgbaImage{});
    ASSERT_EQ(failing_receiver.receive_for(uploaded, std::chrono::seconds(0)), ReceiveStatus::Value);
    EXPECT_EQ(uploaded->error(), ShareError::of(ShareErrorKind::Encoding));

    auto [delete_sender, delete_receiver] = make_channel<ShareDeleteResult>();
    const ShareRecord shared{"share1", "https://share.example/s/share1", std::nullopt, {}, {},
                             ShareStatus::Uploaded};
    share_delete_thread(std::move(delete_sender), shared, installation_id_from_settings(settings()));
    std::optional<ShareDeleteResult> deleted;
    ASSERT_EQ(delete_receiver.receive_for(deleted, std::chrono::seconds(0)), ReceiveStatus::Value);
    EXPECT_TRUE(deleted->has_value());
    EXPECT_EQ(delete_receiver.receive_for(deleted, std::chrono::seconds(0)),
              ReceiveStatus::Disconnected);
    // The worker deletes by the record's id, so the path ends in share1.
    EXPECT_EQ(service.requests(ShareRoute::Delete).at(0).raw_path, "/api/v1/shares/share1");
}

}  // namespace
}  // namespace vindara
