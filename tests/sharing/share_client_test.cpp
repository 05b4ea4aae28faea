/*
 * Tests the share client against a local FakeShareService that scripts replies per route and
 * records each request it receives. An upload sends its headers in a set order with a multipart
 * form, and adds a signed device proof when the challenge yields a nonce. A failure is retried at
 * most once, after a first transport error or a 409 upload_in_progress. Success answers are read
 * as one JSON object whose id and url are then checked, and deletes accept only 204 and 404 and
 * refuse bad ids before connecting. Pure helpers are tested directly from case tables.
 */
#include "sharing/share_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "support/fake_share_service.h"
#include "telemetry/http_request.h"

namespace vindara {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FakeShareService;
using testing::multipart_boundary;
using testing::MultipartPart;
using testing::parse_multipart_body;
using testing::RecordedRequest;
using testing::ScriptedReply;
using testing::ShareRoute;
using testing::verify_device_signature;
using namespace std::chrono_literals;

// PNG test image: the 8-byte PNG signature, then content holding CR LF and a line that starts with
// "--". The multipart round trip must carry both unchanged.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + std::string("\0\0\0\rIHDR", 8) +
                         "pixels\r\n--not-a-boundary";
// Does not begin with the PNG signature, so it is sent as screenshot.jpg with type image/jpeg.
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11) + "jpeg bytes";
// 32-character ids; the transport test checks that neither of them ever appears in what is printed
// to stderr.
const std::string kInstallationId = "AbCdEfGhIjKlMnOpQrStUvWxYz012345";
const std::string kIdempotencyKey = "ZyXwVuTsRqPoNmLkJiHgFeDcBa987654";

// Reads the boundary from the request's Content-Type and splits the body on it. A missing boundary
// or a malformed body records a failure and yields no parts, so the later checks fail instead of
// crashing.
std::vector<MultipartPart> parts_of(const RecordedRequest& request) {
    auto boundary = multipart_boundary(request.header("Content-Type").value_or(""));
    EXPECT_TRUE(boundary.has_value());
    auto parts = parse_multipart_body(request.body, boundary.value_or(""));
    EXPECT_TRUE(parts.has_value()) << "malformed multipart body";
    return parts.value_or(std::vector<MultipartPart>{});
}

// Part names in body order, for comparing the whole field sequence.
std::vector<std::string> names_of(const std::vector<MultipartPart>& parts) {
    std::vector<std::string> names;
    for (const auto& part : parts) names.push_back(part.name);
    return names;
}

// Returns the content of the first part with that name; when there is none it records a failure
// and returns an empty string.
std::string field(const std::vector<MultipartPart>& parts, std::string_view name) {
    for (const auto& part : parts) {
        if (part.name == name) return part.content;
    }
    ADD_FAILURE() << "no field " << name;
    return {};
}

class ShareClientTest : public ::testing::Test {
  protected:
    // HTTP setup runs once for the suite, before any client is built.
    static void SetUpTestSuite() { http_global_init(); }

    // A client for the fake service with version "1.0.2"; the suffix lets a test add extra slashes
    // to the base URL.
    ShareClient client(std::string_view suffix = "") const {
        return share_client_new(service.base_url() + std::string(suffix), "1.0.2");
    }
    // Fields of the form: the fixed installation id, the version, and expiry days when given.
    ShareUploadForm form(std::optional<std::uint32_t> days = std::nullopt) const {
        return ShareUploadForm{kInstallationId, "1.0.2", days};
    }
    // Uploads with a 3-day expiry and the fixed idempotency key; tests that need another form call
    // upload_share directly.
    Result<UploadedShare, ShareRequestError> upload(const ShareClient& c,
                                                    std::string_view image = kPng) const {
        return upload_share(c, image, form(3), kIdempotencyKey);
    }

    // gtest builds a new fixture for each TEST_F, so each test starts with a service that has
    // recorded nothing.
    FakeShareService service;
};

TEST_F(ShareClientTest, UploadSendsOrderedHeadersAndASignedMultipartForm) {
    // The base URL ends in "//" yet the path must still come out as /api/v1/shares.
    auto result = upload(client("//"));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->id, "share1");
    EXPECT_EQ(result->url, "https://share.example/s/share1");
    EXPECT_EQ(result->expires_at_text, FakeShareService::kDefaultExpiresAt);

    auto uploads = service.requests(ShareRoute::Upload);
    ASSERT_EQ(uploads.size(), 1u);
    const RecordedRequest& request = uploads[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.raw_path, "/api/v1/shares");

    // Only the client's own headers are picked from the recorded list, so headers added by the
    // HTTP layer do not disturb the order check.
    const std::set<std::string> ours = {"Idempotency-Key", "X-Installation-Id", "X-App-Version",
                                        "X-Platform", "Content-Type"};
    std::vector<std::string> order;
    for (const auto& name : request.header_names()) {
        if (ours.count(name)) order.push_back(name);
    }
    EXPECT_THAT(order, ElementsAre("Idempotency-Key", "X-Installation-Id", "X-App-Version",
                                   "X-Platform", "Content-Type"));
    EXPECT_EQ(request.header("Idempotency-Key"), kIdempotencyKey);
    EXPECT_EQ(request.header("X-Installation-Id"), kInstallationId);
    EXPECT_EQ(request.header("X-App-Version"), "1.0.2");
    EXPECT_EQ(request.header("X-Platform"), "linux");
    // The request must not carry an Expect header.
    EXPECT_FALSE(request.header("Expect").has_value());

    auto parts = parts_of(request);
    // With a nonce, the three device fields sit between the form fields and the image, which comes
    // last.
    EXPECT_THAT(names_of(parts),
                ElementsAre("installationId", "version", "expiresInDays", "deviceNonce",
                            "deviceSignature", "devicePublicKey", "image"));
    // Each text part has exactly one header line, its Content-Disposition. The bound i + 1 < size
    // leaves out the final image part, which also names a file and a type.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        EXPECT_THAT(parts[i].header_lines,
                    ElementsAre("Content-Disposition: form-data; name=\"" + parts[i].name + "\""));
    }
    EXPECT_EQ(field(parts, "installationId"), kInstallationId);
    EXPECT_EQ(field(parts, "version"), "1.0.2");
    EXPECT_EQ(field(parts, "expiresInDays"), "3");
    const MultipartPart& image = parts.back();
    EXPECT_THAT(image.header_lines, ElementsAre("Content-Disposition: form-data; name=\"image\"; "
                                                "filename=\"screenshot.png\"",
                                                "Content-Type: image/png"));
    EXPECT_EQ(image.content, kPng);

    // The proof signs the nonce the service handed out for this attempt.
    auto challenges = service.requests(ShareRoute::Challenge);
    ASSERT_EQ(challenges.size(), 1u);
    EXPECT_EQ(challenges[0].raw_path, "/api/v1/devices/challenge");
    const std::string nonce = field(parts, "deviceNonce");
    // The nonce does not appear in the challenge request body, so the client must have taken it
    // from the service's answer.
    EXPECT_EQ(challenges[0].body.find(nonce), std::string::npos);
    // The signed text joins the version tag, installation id, nonce and idempotency key, each
    // followed by a newline.
    EXPECT_TRUE(verify_device_signature(
        field(parts, "devicePublicKey"), field(parts, "deviceSignature"),
        "vindara-device-v1\n" + kInstallationId + "\n" + nonce + "\n" + kIdempotencyKey + "\n"));
}

TEST_F(ShareClientTest, ChallengeWithoutUsableNonceUploadsWithoutDeviceFields) {
    // No reply here gives a usable nonce: a 200 status, a nonce only inside a nested object, a 500
    // and a dropped connection. The upload must go ahead without a proof in every case.
    const std::vector<ScriptedReply> replies = {
        ScriptedReply::answer(200, R"({"nonce":"abc"})"),
        ScriptedReply::answer(201, R"({"challenge" : {"nonce" : "abc"}})"),
        ScriptedReply::answer(500, R"({"error":"device_challenge_failed"})"),
        ScriptedReply::closed_connection(),
    };
    // The same service is used for every iteration, so its recorded uploads accumulate and the
    // i-th upload makes the count i + 1.
    for (std::size_t i = 0; i < replies.size(); ++i) {
        SCOPED_TRACE(i);
        service.script(ShareRoute::Challenge, replies[i]);
        auto result = upload_share(client(), kJpeg, form(), kIdempotencyKey);
        ASSERT_TRUE(result.has_value());
        auto uploads = service.requests(ShareRoute::Upload);
        ASSERT_EQ(uploads.size(), i + 1);
        auto parts = parts_of(uploads.back());
        // Without a proof all three device fields are dropped, and with no expiry days the form
        // also omits expiresInDays.
        EXPECT_THAT(names_of(parts), ElementsAre("installationId", "version", "image"));
        EXPECT_THAT(parts.back().header_lines,
                    ElementsAre("Content-Disposition: form-data; name=\"image\"; "
                                "filename=\"screenshot.jpg\"",
                                "Content-Type: image/jpeg"));
        EXPECT_EQ(parts.back().content, kJpeg);
    }
}

// A 201 spread over several lines with an extra member still yields nonce n-1 and a full proof.
TEST_F(ShareClientTest, AChallengeAnswerLaidOutAnyWayProvesTheUpload) {
    service.script(ShareRoute::Challenge,
                   ScriptedReply::answer(201, "{\n  \"nonce\": \"n-1\",\n  \"ttl\": 60\n}"));
    auto result = upload_share(client(), kJpeg, form(), kIdempotencyKey);
    ASSERT_TRUE(result.has_value());
    auto uploads = service.requests(ShareRoute::Upload);
    ASSERT_EQ(uploads.size(), 1u);
    auto parts = parts_of(uploads[0]);
    EXPECT_THAT(names_of(parts), ElementsAre("installationId", "version", "deviceNonce",
                                             "deviceSignature", "devicePublicKey", "image"));
    EXPECT_EQ(field(parts, "deviceNonce"), "n-1");
}

TEST_F(ShareClientTest, TransportFailureIsRetriedOnceWithTheSameKeyAndANewProof) {
    // Only the first upload is scripted to drop the connection; the second gets the service's
    // usual success answer.
    service.script(ShareRoute::Upload, ScriptedReply::closed_connection());
    ::testing::internal::CaptureStderr();
    auto result = upload(client());
    const std::string printed = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->id, "share1");

    // The failure is reported as exactly one stderr line, and that line names neither the
    // idempotency key nor the installation id.
    EXPECT_THAT(printed, ::testing::StartsWith("share transport error: "));
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
    EXPECT_EQ(printed.find(kIdempotencyKey), std::string::npos);
    EXPECT_EQ(printed.find(kInstallationId), std::string::npos);

    auto uploads = service.requests(ShareRoute::Upload);
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[0].header("Idempotency-Key"), kIdempotencyKey);
    EXPECT_EQ(uploads[1].header("Idempotency-Key"), kIdempotencyKey);
    // The retry keeps the idempotency key but builds a new body, so its boundary, and with it the
    // Content-Type, differs.
    EXPECT_NE(uploads[0].header("Content-Type"), uploads[1].header("Content-Type"));

    auto first = parts_of(uploads[0]);
    auto second = parts_of(uploads[1]);
    // A new challenge for the retry gives a new nonce under the same public key, and both attempts
    // carry signatures that verify.
    EXPECT_NE(field(first, "deviceNonce"), field(second, "deviceNonce"));
    EXPECT_EQ(field(first, "devicePublicKey"), field(second, "devicePublicKey"));
    for (const auto& parts : {first, second}) {
        EXPECT_TRUE(verify_device_signature(
            field(parts, "devicePublicKey"), field(parts, "deviceSignature"),
            "vindara-device-v1\n" + kInstallationId + "\n" + field(parts, "deviceNonce") + "\n" +
                kIdempotencyKey + "\n"));
    }
    EXPECT_EQ(service.requests(ShareRoute::Challenge).size(), 2u);
}

TEST_F(ShareClientTest, TimedOutFirstAttemptIsRetriedSilently) {
    service.script(ShareRoute::Upload, ScriptedReply::no_answer());
    ShareClient c = client();
    // A one-second timeout makes the unanswered first attempt end quickly; the retry then
    // succeeds.
    c.request_timeout = 1s;
    ::testing::internal::CaptureStderr();
    auto result = upload(c);
    // Unlike a dropped connection, a timeout is retried without printing anything.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(service.requests(ShareRoute::Upload).size(), 2u);
}

TEST_F(ShareClientTest, FailedAnswersEndAsTheRightErrorAfterTheRightNumberOfAttempts) {
    // requests counts the upload attempts expected; transport_lines counts the stderr lines
    // expected, one for each dropped connection.
    struct Case {
        std::string what;
        std::vector<ScriptedReply> replies;
        ShareRequestError error;
        std::size_t requests;
        int transport_lines;
    };
    const std::string in_progress = R"({"error":"upload_in_progress"})";
    // A second attempt follows only 409 upload_in_progress or a first transport failure. Any other
    // status fails at once, a 202 with a share body included. The error code is kept only when the
    // body holds a string error member, and two dropped connections end as ExchangeFailed.
    const std::vector<Case> cases = {
        {"409 in progress twice",
         {ScriptedReply::answer(409, in_progress), ScriptedReply::answer(409, in_progress)},
         ShareHttpError{409, "upload_in_progress"},
         2,
         0},
        {"409 with another code",
         {ScriptedReply::answer(409, R"({"error":"conflict"})")},
         ShareHttpError{409, "conflict"},
         1,
         0},
        {"202 with a share body",
         {ScriptedReply::answer(202, R"({"id":"a","url":"b","expiresAt":"c"})")},
         ShareHttpError{202, std::nullopt},
         1,
         0},
        {"500 not json",
         {ScriptedReply::answer(500, "<html>oops</html>")},
         ShareHttpError{500, std::nullopt},
         1,
         0},
        {"503 storage",
         {ScriptedReply::answer(503, R"({"error":"storage_unavailable"})")},
         ShareHttpError{503, "storage_unavailable"},
         1,
         0},
        {"transport then 409 in progress",
         {ScriptedReply::closed_connection(), ScriptedReply::answer(409, in_progress)},
         ShareHttpError{409, "upload_in_progress"},
         2,
         1},
        {"two transport failures",
         {ScriptedReply::closed_connection(), ScriptedReply::closed_connection()},
         ShareTransportError{ShareTransportKind::ExchangeFailed},
         2,
         2},
        {"200 without url",
         {ScriptedReply::answer(200, R"({"id":"a"})")},
         ShareInvalidResponse{},
         1,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own service, so the scripted replies and recorded requests of earlier
        // cases do not carry over.
        FakeShareService fresh;
        for (const auto& reply : c.replies) fresh.script(ShareRoute::Upload, reply);
        ::testing::internal::CaptureStderr();
        auto result = upload(share_client_new(fresh.base_url(), "1.0.2"));
        const std::string printed = ::testing::internal::GetCapturedStderr();
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(fresh.requests(ShareRoute::Upload).size(), c.requests);
        // Counting newlines counts transport reports: two dropped connections print two lines, and
        // HTTP errors print none.
        EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), c.transport_lines) << printed;
    }
}

TEST_F(ShareClientTest, SuccessAnswersAreReadAsJsonThenChecked) {
    struct Case {
        int status;
        std::string body;
        std::optional<UploadedShare> share;  // none: InvalidResponse
    };
    const UploadedShare x1{"x1", "https://s/x1", ""};
    const UploadedShare dated{"x1", "https://s/x1", "2031-01-01T00:00:00Z"};
    // The cases vary layout, member order, nesting, repeats, value types and escapes, then the id
    // and url rules. An expiresAt that is missing, null, a number or an object leaves the expiry
    // text empty rather than failing the upload.
    const std::vector<Case> cases = {
        {201, R"({"id":"x1","url":"https://s/x1"})", x1},
        {201, R"({"id": "x1", "url": "https://s/x1"})", x1},
        {201, "{\n  \"id\" : \"x1\",\r\n\t\"url\":\n\"https://s/x1\"\n}\n", x1},
        {200,
         R"({"expiresAt":"2031-01-01T00:00:00Z","url":"http://127.0.0.1:8080/s/a_b-9","id":"a_b-9"})",
         UploadedShare{"a_b-9", "http://127.0.0.1:8080/s/a_b-9", "2031-01-01T00:00:00Z"}},
        {201, R"({"url":"https://s/x1", "expiresAt": "2031-01-01T00:00:00Z", "id":"x1"})", dated},
        // Only the answer's own members count, never one inside another value.
        {201, R"({"owner":{"id":"decoy"},"id":"x1","url":"https://s/x1"})", x1},
        {201, R"({"owner":{"id":"decoy","url":"https://s/decoy"}})", std::nullopt},
        {201, R"({"note":"\"id\":\"decoy\"","id":"x1","url":"https://s/x1"})", x1},
        {201, R"({"id":"x1","url":"https://s/x1","expiresAt":{"at":"2031-01-01T00:00:00Z"}})", x1},
        // A repeated member keeps its last value, whatever that is.
        {201, R"({"id":"first","id":"x1","url":"https://s/x1"})", x1},
        {201, R"({"id":"x1","id":7,"url":"https://s/x1"})", std::nullopt},
        {201, R"({"id":"x1","url":"https://s/x1","expiresAt":"x","expiresAt":null})", x1},
        // Values of another type are no values.
        {201, R"({"id":42,"url":"https://s/x1"})", std::nullopt},
        {201, R"({"id":"x1","url":["https://s/x1"]})", std::nullopt},
        {201, R"({"id":"x1","url":"https://s/x1","expiresAt":1924992000})", x1},
        // Whatever is not one JSON object.
        {201, R"({"id":"x1","url":"https://s/x1")", std::nullopt},
        {201, R"({"id":"x1","url":"https://s/x1"} {"id":"x2"})", std::nullopt},
        {201, R"([{"id":"x1","url":"https://s/x1"}])", std::nullopt},
        {201, R"(id=x1&url=https://s/x1)", std::nullopt},
        {201, "", std::nullopt},
        // Escapes are decoded before the checks.
        {201, R"({"id":"x\u0031","url":"https:\/\/s\/x1"})", x1},
        // Ids the client could not name a share by, in a delete or a file.
        {200, R"({"url":"https://s/x","id":""})", std::nullopt},
        {201, "{\"id\":\"a\\\"b\",\"url\":\"https://s/x\"}", std::nullopt},
        {201, R"({"id":"../../etc","url":"https://s/x"})", std::nullopt},
        {201, R"({"id":"a b","url":"https://s/x"})", std::nullopt},
        {201, R"({"id":")" + std::string(129, 'a') + R"(","url":"https://s/x"})", std::nullopt},
        // URLs the user could be sent to or that would travel in the clear.
        {201, R"({"id":"a","url":"u"})", std::nullopt},
        {201, "{\"id\":\"a\",\"url\":\"https://s/\xff\"}", std::nullopt},
        {201, R"({"id":"a","url":"http://share.example/s/a"})", std::nullopt},
        {201, R"x({"id":"a","url":"javascript:alert(1)"})x", std::nullopt},
        {201, R"({"id":"a","url":"https://s/a\r\nX-Injected:1"})", std::nullopt},
        {201, R"({"id":"a","url":"https://s/a\b"})", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        service.script(ShareRoute::Upload, ScriptedReply::answer(c.status, c.body));
        // The count is taken before the attempt, so an invalid answer can be shown to cause
        // exactly one more request.
        const std::size_t before = service.requests(ShareRoute::Upload).size();
        auto result = upload(client());
        if (c.share) {
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(*result, *c.share);
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), ShareRequestError{ShareInvalidResponse{}});
            // Invalid answers are final: no second attempt.
            EXPECT_EQ(service.requests(ShareRoute::Upload).size(), before + 1);
        }
    }
}

// Accepted: https with a host, or plain http only to a 127.x.x.x address, localhost or [::1], each
// with an optional numeric port. Refused: userinfo, an upper-case scheme, hosts that only begin
// with a loopback name, spaces, angle brackets, backslashes, control or non-ASCII bytes, the empty
// string and a 3000-character path.
TEST(ShareClientFieldsTest, ShareUrlsAreHttpsOrLoopbackHttp) {
    struct Case {
        std::string url;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"https://share.example/s/a", true},
        {"https://share.example:8443/s/a?x=1#f", true},
        {"https://share.example", true},
        {"http://127.0.0.1:41234/s/a", true},
        {"http://127.1.2.3/s/a", true},
        {"http://localhost:8080/s/a", true},
        {"http://[::1]:8080/s/a", true},
        {"http://share.example/s/a", false},
        {"http://127.0.0.1.evil.example/s/a", false},
        {"http://127.0.0.1@evil.example/s/a", false},
        {"https://user@share.example/s/a", false},
        {"http://localhost.evil.example/", false},
        {"http://[::1]x/", false},
        {"http://127.0.0.1:port/", false},
        {"HTTPS://share.example/s/a", false},
        {"ftp://share.example/s/a", false},
        {"https://", false},
        {"https:///s/a", false},
        {"https://share.example/s a", false},
        {"https://share.example/s<script>", false},
        {"https://share.example/s\\a", false},
        {"https://share.example/s/\x1b[31m", false},
        {"https://share.example/\xc3\xa9", false},
        {"", false},
        {"https://share.example/" + std::string(3000, 'a'), false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_valid_share_url(c.url), c.valid) << c.url;
}

// Only the wanted names whose top-level value is a string are returned. A later duplicate replaces
// an earlier one, and a non-string duplicate removes it. Invalid JSON, a non-object, a trailing
// comma, invalid UTF-8 or 40 levels of nesting give no result at all.
TEST(ShareClientFieldsTest, AnswerStringsAreTheTopLevelStringMembers) {
    struct Case {
        std::string body;
        std::optional<AnswerStrings> strings;
    };
    const std::vector<Case> cases = {
        {R"({"nonce":"n1"})", AnswerStrings{{"nonce", "n1"}}},
        {R"( { "nonce" : "n1" } )", AnswerStrings{{"nonce", "n1"}}},
        {"{\n\t\"other\": 1,\n\t\"nonce\":\r\n \"n1\"\n}", AnswerStrings{{"nonce", "n1"}}},
        {R"({"nonce":"","error":"e"})", AnswerStrings{{"error", "e"}, {"nonce", ""}}},
        {R"({"x":{"nonce":"decoy"}})", AnswerStrings{}},
        {R"({"x":[{"nonce":"decoy"}],"nonce":"n1"})", AnswerStrings{{"nonce", "n1"}}},
        {R"({"nonce":"a","nonce":"b"})", AnswerStrings{{"nonce", "b"}}},
        {R"({"nonce":"a","nonce":{"b":"c"}})", AnswerStrings{}},
        {R"({"nonce":true,"error":null})", AnswerStrings{}},
        {R"({"NONCE":"n1","nonce ":"n2"})", AnswerStrings{}},
        {R"({"nonce":"a\"b\u00e9"})", AnswerStrings{{"nonce", "a\"b\xc3\xa9"}}},
        {R"({"nonce":"n1")", std::nullopt},
        {R"({"nonce":"n1)", std::nullopt},
        {R"({"nonce":"n1",})", std::nullopt},
        {R"(["nonce","n1"])", std::nullopt},
        {R"("nonce")", std::nullopt},
        {"{\"nonce\":\"\xff\"}", std::nullopt},
        {"", std::nullopt},
        {R"({"a":)" + std::string(40, '[') + std::string(40, ']') + R"(,"nonce":"n1"})",
         std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read_answer_strings(c.body, {"nonce", "error"}), c.strings) << c.body;
}

// Four levels of nesting are read, but forty are refused. The size rule is shown by two cases: a
// body of kMaxErrorBodyBytes - 3 bytes (16 spaces short, plus 13 for the object) is parsed, while
// one of kMaxErrorBodyBytes + 13 is not.
TEST(ShareClientFieldsTest, ParseErrorCodeField) {
    struct Case {
        std::string body;
        std::optional<std::string> code;
    };
    const std::vector<Case> cases = {
        {R"({"error":"upload_in_progress"})", "upload_in_progress"},
        {R"( {"other":1, "error" : "a\"b\u00e9"} )", "a\"b\xc3\xa9"},
        {R"({"error":""})", ""},
        {R"({"error":42})", std::nullopt},
        {R"({"error":null})", std::nullopt},
        {R"({"detail":{"error":"nested"}})", std::nullopt},
        {R"(["error","x"])", std::nullopt},
        {R"("error")", std::nullopt},
        {R"({"error":"x"} trailing)", std::nullopt},
        {"{\"error\":\"\xff\"}", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
        {R"({"error":"first","error":"second"})", "second"},
        {R"({"error":"first","error":7})", std::nullopt},
        {R"({"detail":[[[["deep enough"]]]],"error":"x"})", "x"},
        // Nesting no error answer has is refused rather than built.
        {R"({"a":)" + std::string(40, '[') + std::string(40, ']') + R"(,"error":"x"})",
         std::nullopt},
        {std::string(kMaxErrorBodyBytes - 16, ' ') + R"({"error":"x"})", "x"},
        {std::string(kMaxErrorBodyBytes, ' ') + R"({"error":"x"})", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_error_code_field(c.body), c.code) << c.body.substr(0, 80);
}

TEST_F(ShareClientTest, HugeErrorBodyOfBracketsIsNotParsed) {
    // Ten MiB of "[" once took seconds and most of a gigabyte to reject.
    service.script(ShareRoute::Upload,
                   ScriptedReply::answer(500, std::string(10 * 1024 * 1024 - 1, '[')));
    // The client must end with a 500 error that carries no code.
    auto result = upload(client());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), ShareRequestError(ShareHttpError{500, std::nullopt}));
    // A body of exactly kMaxErrorBodyBytes brackets also yields no code.
    EXPECT_EQ(parse_error_code_field(std::string(kMaxErrorBodyBytes, '[')), std::nullopt);
}

// A retry follows only the first attempt, and only for either kind of transport error or a 409
// whose code is exactly upload_in_progress. The code match is case-sensitive, and the same code
// under another status is final.
TEST(ShareClientFieldsTest, RetryOnlyAfterAFirstTransportFailureOrUploadInProgress) {
    struct Case {
        ShareRequestError error;
        unsigned attempts;
        UploadRetry expected;
    };
    const std::vector<Case> cases = {
        {ShareTransportError{ShareTransportKind::ExchangeFailed}, 1, UploadRetry::Retry},
        {ShareTransportError{ShareTransportKind::TimedOut}, 1, UploadRetry::Retry},
        {ShareTransportError{ShareTransportKind::TimedOut}, 2, UploadRetry::Final},
        {ShareHttpError{409, "upload_in_progress"}, 1, UploadRetry::Retry},
        {ShareHttpError{409, "upload_in_progress"}, 2, UploadRetry::Final},
        {ShareHttpError{409, "Upload_in_progress"}, 1, UploadRetry::Final},
        {ShareHttpError{409, std::nullopt}, 1, UploadRetry::Final},
        {ShareHttpError{500, "upload_in_progress"}, 1, UploadRetry::Final},
        {ShareInvalidResponse{}, 1, UploadRetry::Final},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(classify_upload_failure(cases[i].error, cases[i].attempts), cases[i].expected)
            << "case " << i;
    }
}

// True only for a non-empty run of digits and upper-case A to F.
bool is_upper_hex(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789ABCDEF") == std::string_view::npos;
}

TEST(ShareClientFieldsTest, BoundariesFollowTheFormatAndNeverRepeat) {
    char pid[16];
    // The process id in upper-case hex, padded to 8 digits, as it must appear in the boundary.
    std::snprintf(pid, sizeof pid, "%08X", static_cast<unsigned>(::getpid()));
    std::set<std::string> seen;
    unsigned long long previous = 0;
    for (int i = 0; i < 100; ++i) {
        const std::string boundary = make_share_boundary();
        ASSERT_EQ(boundary.substr(0, 8), "vindara-") << boundary;
        // The layout is "vindara-", 16 hex digits, '-', 8 hex digits of the process id, '-', then
        // the sequence. That puts dashes at offsets 24 and 33 and starts the sequence at 34, with
        // at least 8 digits, for 42 characters or more.
        ASSERT_GE(boundary.size(), 8u + 16 + 1 + 8 + 1 + 8) << boundary;
        const std::string nanos = boundary.substr(8, 16);
        const std::string process = boundary.substr(25, 8);
        const std::string sequence = boundary.substr(34);
        EXPECT_TRUE(is_upper_hex(nanos) && is_upper_hex(process) && is_upper_hex(sequence))
            << boundary;
        EXPECT_EQ(boundary[24], '-');
        EXPECT_EQ(boundary[33], '-');
        EXPECT_EQ(process, pid);
        const unsigned long long number = std::stoull(sequence, nullptr, 16);
        if (i > 0) {
            // The sequence rises by one per call, so boundaries stay distinct within a process
            // without relying on the clock.
            EXPECT_EQ(number, previous + 1);
        }
        previous = number;
        EXPECT_TRUE(seen.insert(boundary).second);
    }
}

TEST(ShareClientFieldsTest, ImagePartIsNamedFromThePngSignature) {
    struct Case {
        std::string image;
        std::string filename;
        std::string type;
    };
    // Only the 8-byte PNG signature decides: all 8 bytes make a PNG, 7 do not, and anything else,
    // empty data included, is labelled JPEG.
    const std::vector<Case> cases = {
        {kPng, "screenshot.png", "image/png"},
        {kJpeg, "screenshot.jpg", "image/jpeg"},
        {kPng.substr(0, 8), "screenshot.png", "image/png"},
        {kPng.substr(0, 7), "screenshot.jpg", "image/jpeg"},
        {"", "screenshot.jpg", "image/jpeg"},
    };
    for (const Case& c : cases) {
        // No proof is passed, so the body holds the three form fields and the image only.
        const std::string body =
            build_share_multipart_body({"id", "1.0.2", 7}, c.image, std::nullopt, "B0UND");
        auto parts = parse_multipart_body(body, "B0UND");
        ASSERT_TRUE(parts.has_value());
        EXPECT_THAT(names_of(*parts),
                    ElementsAre("installationId", "version", "expiresInDays", "image"));
        EXPECT_EQ(parts->back().filename, c.filename);
        EXPECT_EQ(parts->back().content_type, c.type);
        EXPECT_EQ(parts->back().content, c.image);
    }
    // The framing byte for byte, for one small form.
    EXPECT_EQ(build_share_multipart_body({"I", "V", std::nullopt}, "J", std::nullopt, "B"),
              "--B\r\nContent-Disposition: form-data; name=\"installationId\"\r\n\r\nI\r\n"
              "--B\r\nContent-Disposition: form-data; name=\"version\"\r\n\r\nV\r\n"
              "--B\r\nContent-Disposition: form-data; name=\"image\"; "
              "filename=\"screenshot.jpg\"\r\nContent-Type: image/jpeg\r\n\r\nJ\r\n--B--\r\n");
}

// Only 204 and 404 count as deleted. Any other status drops the error code even when the body has
// one, and nothing is printed to stderr, even when the connection is dropped.
TEST_F(ShareClientTest, DeleteAcceptsOnly204And404) {
    struct Case {
        ScriptedReply reply;
        std::optional<ShareRequestError> error;
    };
    const std::vector<Case> cases = {
        {ScriptedReply::answer(204), std::nullopt},
        {ScriptedReply::answer(404, R"({"error":"not_found"})"), std::nullopt},
        {ScriptedReply::answer(200, "{}"), ShareHttpError{200, std::nullopt}},
        {ScriptedReply::answer(503, R"({"error":"storage_unavailable"})"),
         ShareHttpError{503, std::nullopt}},
        // A connection made and then dropped is not the user's connection.
        {ScriptedReply::closed_connection(),
         ShareTransportError{ShareTransportKind::ExchangeFailed}},
    };
    ::testing::internal::CaptureStderr();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        service.script(ShareRoute::Delete, cases[i].reply);
        // The base URL ends in '/', yet the path must still come out as
        // /api/v1/shares/abc_DEF-123.
        auto result =
            delete_share_request(service.base_url() + "/", "abc_DEF-123", kInstallationId);
        EXPECT_EQ(result.has_value(), !cases[i].error.has_value());
        if (cases[i].error) {
            EXPECT_EQ(result.error(), *cases[i].error);
        }
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    auto deletes = service.requests(ShareRoute::Delete);
    ASSERT_EQ(deletes.size(), cases.size());
    // Every delete is a bodiless DELETE to the share's path that carries the installation id
    // header.
    for (const auto& request : deletes) {
        EXPECT_EQ(request.method, "DELETE");
        EXPECT_EQ(request.raw_path, "/api/v1/shares/abc_DEF-123");
        EXPECT_EQ(request.header("X-Installation-Id"), kInstallationId);
        EXPECT_FALSE(request.header("Content-Type").has_value());
        EXPECT_EQ(request.body, "");
    }
}

TEST_F(ShareClientTest, DeleteThatGetsNoAnswerTimesOut) {
    service.script(ShareRoute::Delete, ScriptedReply::no_answer());
    // The fourth argument is the timeout; with no answer, the delete fails as TimedOut rather than
    // ExchangeFailed.
    auto result = delete_share_request(service.base_url(), "abc", kInstallationId, 1s);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), ShareRequestError{ShareTransportError{ShareTransportKind::TimedOut}});
}

TEST_F(ShareClientTest, HostileShareIdsNeverReachTheService) {
    // Path and query characters, percent escapes, spaces, line breaks, dots, an embedded NUL,
    // non-ASCII bytes, the empty id and ids over 128 characters must all be refused.
    const std::vector<std::string> ids = {
        "../x",
        "..",
        "a/b",
        "a?b",
        "a#",
        "a%2Fb",
        "a b",
        "a\r\nX-Injected: 1",
        "a.b",
        "",
        std::string(129, 'a'),
        std::string("a\0b", 3),
        "caf\xc3\xa9",
    };
    for (const auto& id : ids) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(share_delete_url(service.base_url(), id).has_value());
        auto result = delete_share_request(service.base_url(), id, kInstallationId);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), ShareRequestError{ShareInvalidResponse{}});
    }
    // No request and not even a connection reached the service, so ids are checked before any
    // network use.
    EXPECT_TRUE(service.requests().empty());
    EXPECT_EQ(service.connection_count(), 0);

    // 128 characters is the longest id accepted, and extra slashes at the end of the base collapse
    // to one before /api/v1/shares.
    const std::string longest(128, 'Z');
    EXPECT_EQ(share_delete_url("https://h/base//", longest),
              "https://h/base/api/v1/shares/" + longest);
    EXPECT_TRUE(delete_share_request(service.base_url(), longest, kInstallationId).has_value());
    // The refusals above recorded nothing, so this delete is the first request recorded.
    EXPECT_EQ(service.requests(ShareRoute::Delete).at(0).raw_path, "/api/v1/shares/" + longest);
}

}  // namespace
}  // namespace vindara
