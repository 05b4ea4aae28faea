/*
 * Checks how share failures are classified and worded. An HTTP status with an optional service
 * code goes through share_error_from_http, and a failed request (transport failure, unreadable
 * answer or HTTP error) goes through share_error_from_request; both give a ShareError. Each error
 * then gets an English title, a message and a debug text, and delete alerts word the same errors
 * through their own title and message functions. The debug text is also checked to escape any
 * reason it carries, and utf8_lossy is checked to replace each ill-formed UTF-8 sequence.
 */
#include "sharing/share_errors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "utilities/l10n.h"
#include "utilities/text.h"

namespace vindara {
namespace {

const std::string kUploadFailedTitle = "Couldn't upload the screenshot";
const std::string kUnavailableTitle = "Sharing is temporarily unavailable";
const std::string kTooLargeTitle = "Screenshot is too large (10 MB limit)";
const std::string kDeviceMessage =
    "Vindara could not confirm this device. Open Vindara again, or reinstall it, and try once "
    "more.";
const std::string kStorageMessage =
    "Uploads are temporarily paused because shared storage is full. Your screenshot is saved on "
    "your computer \u2014 please try again later.";
const std::string kTooLargeMessage =
    "This screenshot is too large to share \u2014 the limit is 10 MB. Try a smaller area or "
    "save it as JPEG.";
const std::string kUnavailableMessage =
    "Vindara is upgrading its sharing service right now. Your screenshot is saved on your "
    "computer \u2014 please try again in a few minutes.";

class ShareErrorsTest : public ::testing::Test {
  protected:
    // Titles and messages are localised: each test pins English so the expected strings hold
    // whatever language was set before.
    void SetUp() override { set_app_language(AppLanguage::English); }
};

TEST_F(ShareErrorsTest, ServiceAnswersMapToErrorsWithTheirTexts) {
    // Status and optional code are the input; the other fields are the error and the three texts
    // that input must give.
    struct Case {
        std::uint16_t status;
        std::optional<std::string> code;
        ShareError error;
        std::string title;
        std::string message;
        std::string debug;
    };
    // The rows show the order of the mapping. A code starting with "device_" wins over the status,
    // so 413 with "device_unknown" is DeviceNotRecognised and not TooLarge, while a bare "device"
    // falls through. 413 without a code, or "payload_too_large", is too_large(10). 503 or
    // "storage_unavailable" is StoragePaused. 502 with another code, or 504, is
    // ServiceUnavailable. Anything else, 200 included, becomes upload_failed, keeping status and
    // code, e.g. 500 "device" gives UploadFailed { status: 500, reason: Some("device") }.
    const std::vector<Case> cases = {
        {413, "device_unknown", ShareError::of(ShareErrorKind::DeviceNotRecognised),
         kUploadFailedTitle, kDeviceMessage, "DeviceNotRecognised"},
        {500, "device_", ShareError::of(ShareErrorKind::DeviceNotRecognised), kUploadFailedTitle,
         kDeviceMessage, "DeviceNotRecognised"},
        {500, "device", ShareError::upload_failed(500, "device"), kUploadFailedTitle,
         "Couldn't upload the screenshot.",
         R"(UploadFailed { status: 500, reason: Some("device") })"},
        {413, std::nullopt, ShareError::too_large(10), kTooLargeTitle, kTooLargeMessage,
         "TooLarge { max_mb: 10 }"},
        {400, "payload_too_large", ShareError::too_large(10), kTooLargeTitle, kTooLargeMessage,
         "TooLarge { max_mb: 10 }"},
        {503, std::nullopt, ShareError::of(ShareErrorKind::StoragePaused), kUploadFailedTitle,
         kStorageMessage, "StoragePaused"},
        {502, "storage_unavailable", ShareError::of(ShareErrorKind::StoragePaused),
         kUploadFailedTitle, kStorageMessage, "StoragePaused"},
        {502, "bad_gateway", ShareError::of(ShareErrorKind::ServiceUnavailable), kUnavailableTitle,
         kUnavailableMessage, "ServiceUnavailable"},
        {504, std::nullopt, ShareError::of(ShareErrorKind::ServiceUnavailable), kUnavailableTitle,
         kUnavailableMessage, "ServiceUnavailable"},
        {500, "quota_exceeded", ShareError::upload_failed(500, "quota_exceeded"),
         kUploadFailedTitle, "Couldn't upload the screenshot.",
         R"(UploadFailed { status: 500, reason: Some("quota_exceeded") })"},
        {500, std::nullopt, ShareError::upload_failed(500, std::nullopt), kUploadFailedTitle,
         "Couldn't upload the screenshot.", "UploadFailed { status: 500, reason: None }"},
        {409, "upload_in_progress", ShareError::upload_failed(409, "upload_in_progress"),
         kUploadFailedTitle, "Couldn't upload the screenshot.",
         R"(UploadFailed { status: 409, reason: Some("upload_in_progress") })"},
        {200, std::nullopt, ShareError::upload_failed(200, std::nullopt), kUploadFailedTitle,
         "Couldn't upload the screenshot.", "UploadFailed { status: 200, reason: None }"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.code.value_or("<none>"));
        const ShareError error = share_error_from_http(c.status, c.code);
        // The error is compared as a whole, so kind, status and reason must all match the expected
        // one.
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(share_error_title(error), c.title);
        EXPECT_EQ(share_error_message(error), c.message);
        EXPECT_EQ(share_error_debug_fmt(error), c.debug);
    }
}

TEST_F(ShareErrorsTest, FailedRequestsMapByKind) {
    struct Case {
        ShareRequestError request;
        ShareError error;
        std::string title;
        std::string message;
        std::string debug;
    };
    // No connection becomes NetworkUnavailable, while a failed exchange or a timeout both count as
    // the service being unavailable. An unreadable answer is InvalidResponse. An HTTP error is
    // mapped like the table above, so 413 with a device code is DeviceNotRecognised and 404
    // without a code keeps its status.
    const std::vector<Case> cases = {
        {ShareTransportError{ShareTransportKind::NoConnection},
         ShareError::of(ShareErrorKind::NetworkUnavailable), kUploadFailedTitle,
         "No internet connection.", "NetworkUnavailable"},
        {ShareTransportError{ShareTransportKind::ExchangeFailed},
         ShareError::of(ShareErrorKind::ServiceUnavailable), kUnavailableTitle, kUnavailableMessage,
         "ServiceUnavailable"},
        {ShareTransportError{ShareTransportKind::TimedOut},
         ShareError::of(ShareErrorKind::ServiceUnavailable), kUnavailableTitle, kUnavailableMessage,
         "ServiceUnavailable"},
        {ShareInvalidResponse{}, ShareError::of(ShareErrorKind::InvalidResponse),
         kUploadFailedTitle, "The server returned an invalid response.", "InvalidResponse"},
        {ShareHttpError{413, "device_revoked"}, ShareError::of(ShareErrorKind::DeviceNotRecognised),
         kUploadFailedTitle, kDeviceMessage, "DeviceNotRecognised"},
        {ShareHttpError{404, std::nullopt}, ShareError::upload_failed(404, std::nullopt),
         kUploadFailedTitle, "Couldn't upload the screenshot.",
         "UploadFailed { status: 404, reason: None }"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // A request has no text of its own to trace, so the row index identifies the failing case.
        SCOPED_TRACE(i);
        const ShareError error = share_error_from_request(cases[i].request);
        EXPECT_EQ(error, cases[i].error);
        EXPECT_EQ(share_error_title(error), cases[i].title);
        EXPECT_EQ(share_error_message(error), cases[i].message);
        EXPECT_EQ(share_error_debug_fmt(error), cases[i].debug);
    }

    // A delete's alert tells of the delete, in the words of what failed.
    struct DeleteCase {
        ShareError error;
        std::string title;
        // std::nullopt: the delete alert shows only its title, with no message under it.
        std::optional<std::string> message;
    };
    // Network and invalid-response failures keep their own message under a delete title. Service
    // and storage trouble both take the unavailable title with no message. An upload failure or a
    // too-large error give the plain delete title alone.
    const DeleteCase deletes[] = {
        {ShareError::of(ShareErrorKind::NetworkUnavailable), "Couldn't delete the share",
         "No internet connection."},
        {ShareError::of(ShareErrorKind::ServiceUnavailable), kUnavailableTitle, std::nullopt},
        {ShareError::of(ShareErrorKind::StoragePaused), kUnavailableTitle, std::nullopt},
        {ShareError::upload_failed(500, std::nullopt), "Couldn't delete the share", std::nullopt},
        {ShareError::too_large(10), "Couldn't delete the share", std::nullopt},
        {ShareError::of(ShareErrorKind::InvalidResponse), "Couldn't delete the share",
         "The server returned an invalid response."},
    };
    for (const DeleteCase& c : deletes) {
        SCOPED_TRACE(share_error_debug_fmt(c.error));
        EXPECT_EQ(share_delete_error_title(c.error), c.title);
        EXPECT_EQ(share_delete_error_message(c.error), c.message);
        // Whatever error a delete meets, its title must not speak of uploading.
        EXPECT_THAT(share_delete_error_title(c.error),
                    ::testing::Not(::testing::HasSubstr("upload")));
    }

    // Nothing maps to the encoding failure; the jobs make it themselves.
    const ShareError encoding = ShareError::of(ShareErrorKind::Encoding);
    // The encoding failure is worded as an upload failure, with a message of its own.
    EXPECT_EQ(share_error_title(encoding), kUploadFailedTitle);
    EXPECT_EQ(share_error_message(encoding), "Couldn't encode the screenshot.");
    EXPECT_EQ(share_error_debug_fmt(encoding), "Encoding");
}

TEST_F(ShareErrorsTest, DebugTextOfAReasonCannotForgeLinesOrTerminalEscapes) {
    struct Case {
        std::string reason;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {R"(say "hi")", R"(say \"hi\")"},
        {R"(back\slash)", R"(back\\slash)"},
        {"x\r\nVindara: share uploaded https://evil",
         R"(x\r\nVindara: share uploaded https://evil)"},
        {"\x1b[2Jcleared", R"(\u{1b}[2Jcleared)"},
        {std::string("nul\0tab\tdel\x7f", 12), R"(nul\0tab\tdel\u{7f})"},
        {"c1\xc2\x9b"
         "31m",
         R"(c1\u{9b}31m)"},
        {"line\xe2\x80\xa8sep", R"(line\u{2028}sep)"},
        {"bad\xff\xc3", R"(bad\x{ff}\x{c3})"},
        {"caf\xc3\xa9 \xe2\x80\x94 ok", "caf\xc3\xa9 \xe2\x80\x94 ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        // Status 400 with any reason maps to UploadFailed, so the expected text only wraps the
        // escaped reason in Some("...").
        const std::string debug = share_error_debug_fmt(ShareError::upload_failed(400, c.reason));
        EXPECT_EQ(debug, "UploadFailed { status: 400, reason: Some(\"" + c.shown + "\") }");
        // Beyond the exact text, no byte below 0x20 and no 0x7f may remain anywhere in the debug
        // text, so a row with a wrong expectation still cannot pass with a raw control.
        for (char ch : debug) {
            const auto byte = static_cast<unsigned char>(ch);
            EXPECT_FALSE(byte < 0x20 || byte == 0x7f) << "raw control byte " << int(byte);
        }
    }
}

TEST(Utf8TextTest, LossyConversionReplacesEachIllFormedSequenceOnce) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    // The text that each ill-formed sequence is replaced with.
    const std::string r = "\xEF\xBF\xBD";
    // A sequence cut short, by the end of the text or by a following ASCII byte, is one ill-formed
    // sequence and gets one replacement. An overlong form, a surrogate or a value past the maximum
    // fails at its second byte, so each of its bytes is replaced on its own, giving two, three and
    // four replacements. Lone continuation bytes are likewise replaced one by one.
    const std::vector<Case> cases = {
        {"plain", "plain"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"a\xff"
         "b",
         "a" + r + "b"},
        {"a\xe2\x80", "a" + r},  // cut short: one replacement
        {"\xe2\x80"
         "b",
         r + "b"},
        {"\xc0\xaf", r + r},                  // overlong
        {"\xed\xa0\x80", r + r + r},          // surrogate
        {"\xf4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
        {"\x80\x80", r + r},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8_lossy(c.bytes), c.text);
}

}  // namespace
}  // namespace vindara
