/*
 * Tests send_http_request against a local FakeShareService, which records each request it receives
 * and replies from a script set per route. Each test scripts a reply, builds a request with
 * build_http_request, sends it with a time limit, and then checks two things: which alternative
 * the HttpResult holds (an HttpResponse, or an HttpFailure such as HttpFailed or HttpTimeout), and
 * what the service recorded. The fixture gives every test its own plain-HTTP service. The HTTPS
 * tests start their own services with the Https transport and pass a root certificate through
 * HttpTrust. The last test checks that stop_workers cuts short a request still in flight on a
 * worker thread.
 */
#include "telemetry/http_request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "support/fake_share_service.h"
#include "support/process.h"
#include "utilities/workers.h"

namespace vindara {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using vindara::testing::FakeShareService;
using vindara::testing::RecordedRequest;
using vindara::testing::ScriptedReply;
using vindara::testing::ShareRoute;
using namespace std::chrono_literals;

// Each test gets a fresh service, so requests recorded by one test never show up in another's
// requests() list.
class HttpRequestTest : public ::testing::Test {
  protected:
    // Runs once before the first test of the suite; the HTTPS tests do not use this fixture and
    // call it themselves.
    static void SetUpTestSuite() { http_global_init(); }

    // Appends the path to the service's base URL with no separator, so the path must begin with a
    // slash.
    std::string url(std::string_view path) const { return service.base_url() + std::string(path); }

    FakeShareService service;
};

// On a failure, records a non-fatal test failure with the failure's text and returns a
// default-built static response, so callers can go on reading fields without crashing.
const HttpResponse& response_of(const HttpResult& result) {
    static const HttpResponse none{};
    if (!std::holds_alternative<HttpResponse>(result)) {
        ADD_FAILURE() << "expected an answer, got: "
                      << describe_http_failure(std::get<HttpFailure>(result));
        return none;
    }
    return std::get<HttpResponse>(result);
}

// True only for the HttpFailed alternative; a timeout or any other kind of HttpFailure gives
// false, so tests that use it also check which kind of failure came back.
bool is_failed(const HttpResult& result) {
    return std::holds_alternative<HttpFailure>(result) &&
           std::holds_alternative<HttpFailed>(std::get<HttpFailure>(result));
}

// Compares names without regard to case and counts every match, so a header sent twice under
// different casings gives 2.
int count_headers(const RecordedRequest& request, std::string_view name) {
    int n = 0;
    for (const auto& header : request.headers) {
        if (strcasecmp(header.first.c_str(), std::string(name).c_str()) == 0) ++n;
    }
    return n;
}

// Statuses 4xx and 5xx are answers, not failures; the body comes back unchanged, e.g.
// {"error":"code404"} for 404.
TEST_F(HttpRequestTest, ErrorStatusesComeBackAsAnswersWithTheirBody) {
    for (int status : {404, 409, 500, 503}) {
        std::string body = R"({"error":"code)" + std::to_string(status) + R"("})";
        service.script(ShareRoute::Upload, ScriptedReply::answer(status, body));
        auto result =
            send_http_request(build_http_request("POST", url("/api/v1/shares"), {}, "payload"), 5s);
        const HttpResponse& response = response_of(result);
        EXPECT_EQ(response.status, status);
        EXPECT_EQ(response.body, body);
    }
}

// A body of exactly kMaxHttpResponseBytes is returned whole; one byte more makes the whole request
// fail, and an error status does not loosen the limit.
TEST_F(HttpRequestTest, BodyLimitIsTenMebibytesWhateverTheStatus) {
    struct Case {
        int status;
        std::size_t bytes;
        bool fits;
    };
    for (const Case& c :
         {Case{200, kMaxHttpResponseBytes, true}, Case{200, kMaxHttpResponseBytes + 1, false},
          Case{404, kMaxHttpResponseBytes + 1, false}}) {
        SCOPED_TRACE(std::to_string(c.status) + " with " + std::to_string(c.bytes) + " bytes");
        service.script(ShareRoute::Upload, ScriptedReply::oversized_body(c.status, c.bytes));
        auto result =
            send_http_request(build_http_request("POST", url("/api/v1/shares"), {}, "x"), 10s);
        if (c.fits) {
            EXPECT_EQ(response_of(result).body.size(), c.bytes);
        } else {
            EXPECT_TRUE(is_failed(result));
        }
    }
}

// With a 1500ms limit, the result must be the HttpTimeout alternative and must arrive between
// 500ms and 2500ms, which leaves slack for a loaded machine.
TEST_F(HttpRequestTest, ServerThatNeverAnswersTimesOutAtTheLimit) {
    service.script(ShareRoute::Upload, ScriptedReply::no_answer());
    const auto start = std::chrono::steady_clock::now();
    auto result =
        send_http_request(build_http_request("POST", url("/api/v1/shares"), {}, "x"), 1500ms);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(std::holds_alternative<HttpFailure>(result));
    EXPECT_TRUE(std::holds_alternative<HttpTimeout>(std::get<HttpFailure>(result)));
    EXPECT_GT(elapsed, 500ms);
    EXPECT_LT(elapsed, 2500ms);
}

// A connection dropped without a reply gives HttpFailed, not HttpTimeout, even though the 5s limit
// has not passed.
TEST_F(HttpRequestTest, ClosedConnectionIsAFailureNotATimeout) {
    service.script(ShareRoute::Upload, ScriptedReply::closed_connection());
    auto result = send_http_request(build_http_request("POST", url("/api/v1/shares"), {}, "x"), 5s);
    EXPECT_TRUE(is_failed(result));
}

// Every case must fail, and connection_count() must still be 0 afterwards, which shows the checks
// run before any socket is opened.
TEST_F(HttpRequestTest, MalformedHeadersAndUrlsFailBeforeAnyConnection) {
    struct Case {
        std::string what;
        std::string url;
        HttpHeaders headers;
    };
    const std::string good = url("/api/v1/shares");
    // The bad values are CR, LF, NUL, other control bytes and DEL in header values; space, colon,
    // LF or nothing at all as a header name; and URLs that lack a scheme, use ftp, or contain a
    // space or LF. NUL values are built with an explicit length so the string keeps the byte.
    const std::vector<Case> cases = {
        {"line feed in value", good, {{"X-Note", "a\nInjected: yes"}}},
        {"carriage return in value", good, {{"X-Note", "a\rb"}}},
        {"control byte in value", good, {{"X-Note", std::string("a\x01", 2)}}},
        {"delete byte in value", good, {{"X-Note", "a\x7f"}}},
        {"nul in value", good, {{"X-Note", std::string("a\0b", 3)}}},
        {"space in name", good, {{"X Note", "a"}}},
        {"colon in name", good, {{"X-Note:", "a"}}},
        {"empty name", good, {{"", "a"}}},
        {"line feed in name", good, {{"X-Note\nInjected", "a"}}},
        {"no scheme", "127.0.0.1/api", {}},
        {"other scheme", "ftp://127.0.0.1/", {}},
        {"space in url", good + " x", {}},
        {"line feed in url", good + "\nHost: evil", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto result = send_http_request(build_http_request("POST", c.url, c.headers, "x"), 5s);
        EXPECT_TRUE(is_failed(result));
    }
    EXPECT_EQ(service.connection_count(), 0);
}

// Caller headers go out in the given order, not sorted. A tab, bytes from 0x80 up and an empty
// value are all allowed in values.
TEST_F(HttpRequestTest, HeadersGoOutInOrderWithTabsAndHighBytesKept) {
    const HttpHeaders headers = {
        {"Idempotency-Key", "k1"},
        {"X-Zeta", "tab\tinside"},
        {"X-Alpha", "caf\xc3\xa9"},
        {"X-Empty", ""},
    };
    auto result =
        send_http_request(build_http_request("POST", url("/api/v1/shares"), headers, "body"), 5s);
    EXPECT_EQ(response_of(result).status, 201);
    auto seen = service.requests(ShareRoute::Upload);
    ASSERT_EQ(seen.size(), 1u);
    // Keeps only the caller's own headers, dropping any the client or the service adds, so the
    // order check sees just these four.
    std::vector<std::pair<std::string, std::string>> mine;
    for (const auto& header : seen[0].headers) {
        if (header.first.starts_with("X-") || header.first == "Idempotency-Key") {
            mine.push_back(header);
        }
    }
    EXPECT_THAT(mine, ElementsAre(Pair("Idempotency-Key", "k1"), Pair("X-Zeta", "tab\tinside"),
                                  Pair("X-Alpha", "caf\xc3\xa9"), Pair("X-Empty", "")));
    EXPECT_EQ(seen[0].body, "body");
    // No Expect header is added to a request that carries a body.
    EXPECT_FALSE(seen[0].header("Expect").has_value());
}

// Content-Type application/octet-stream is added only when the body is non-empty and the caller
// gave no Content-Type in any casing. A caller's header is kept as sent, never duplicated, and an
// empty body gets none.
TEST_F(HttpRequestTest, ContentTypeIsAddedOnlyForABodyWithoutOne) {
    struct Case {
        std::string what;
        std::string method;
        HttpHeaders headers;
        std::string body;
        std::optional<std::string> content_type;
    };
    const std::vector<Case> cases = {
        {"body without type", "POST", {}, "raw", "application/octet-stream"},
        {"caller's type in odd case",
         "POST",
         {{"cOnTeNt-TyPe", "application/json"}},
         "{}",
         "application/json"},
        {"empty post", "POST", {}, "", std::nullopt},
        {"empty delete", "DELETE", {}, "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // DELETE goes to a single share's path; both routes must answer with a status below 300.
        const std::string path = c.method == "DELETE" ? "/api/v1/shares/abc" : "/api/v1/shares";
        auto result =
            send_http_request(build_http_request(c.method, url(path), c.headers, c.body), 5s);
        EXPECT_LT(response_of(result).status, 300);
        auto seen = service.requests();
        ASSERT_FALSE(seen.empty());
        const RecordedRequest& last = seen.back();
        EXPECT_EQ(last.method, c.method);
        EXPECT_EQ(last.body, c.body);
        // Exactly one content-type header, so adding a default next to the caller's own would fail
        // here.
        EXPECT_EQ(count_headers(last, "content-type"), c.content_type ? 1 : 0);
        EXPECT_EQ(last.header("content-type"), c.content_type);
        // A DELETE with an empty body must carry no Content-Length at all.
        if (c.method == "DELETE") {
            EXPECT_FALSE(last.header("content-length").has_value());
        }
    }
}

// Token methods are sent unchanged; a method containing spaces, or an empty one, goes out as POST.
// The unknown path /x makes the service answer 404, and the query string must reach it untouched
// in raw_path.
TEST_F(HttpRequestTest, MethodsAreSentAsGivenOrAsPostWhenNotAToken) {
    struct Case {
        std::string given;
        std::string sent;
    };
    for (const Case& c :
         {Case{"GET", "GET"}, Case{"PUT", "PUT"}, Case{"PATCH", "PATCH"}, Case{"DELETE", "DELETE"},
          Case{"OPTIONS", "OPTIONS"}, Case{"NOT A TOKEN", "POST"}, Case{"", "POST"}}) {
        SCOPED_TRACE(c.given);
        auto result = send_http_request(build_http_request(c.given, url("/x?y=1"), {}, ""), 5s);
        EXPECT_EQ(response_of(result).status, 404);
        auto seen = service.requests();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back().method, c.sent);
        EXPECT_EQ(seen.back().raw_path, "/x?y=1");
    }
}

// Every 3xx status is a failure. The Location header points at the crashes route, and that route
// must see no request, which shows the redirect was not followed.
TEST_F(HttpRequestTest, RedirectIsAFailureAndNotFollowed) {
    for (int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        ScriptedReply redirect = ScriptedReply::answer(status);
        redirect.headers = {{"Location", url("/api/v1/crashes")}};
        service.script(ShareRoute::Upload, redirect);
        auto result =
            send_http_request(build_http_request("POST", url("/api/v1/shares"), {}, "x"), 5s);
        EXPECT_TRUE(is_failed(result));
    }
    EXPECT_TRUE(service.requests(ShareRoute::Crashes).empty());
}

// An HTTPS server whose root is not in the system store is refused. The usual CA environment
// variables do not change that. Passing the server's own root through HttpTrust lets the request
// through, and another service's root does not.
TEST(HttpsRequestTest, UntrustedServerFailsAndSucceedsWithItsAuthorityTrusted) {
    http_global_init();
    FakeShareService service(FakeShareService::Transport::Https);
    const HttpRequest request =
        build_http_request("POST", service.base_url() + "/api/v1/devices/challenge",
                           {{"Content-Type", "application/json"}}, R"({"installationId":"abc"})");

    // Refusals come at once; the long limit only keeps a loaded machine from
    // turning one into a time-out (loading the system's roots takes a while
    // under the sanitizers).
    EXPECT_TRUE(is_failed(send_http_request(request, 30s)));
    // The refused handshakes never reach a handler, so nothing is recorded.
    EXPECT_TRUE(service.requests().empty());

    // The usual variables that point TLS libraries at other roots change
    // nothing: only the system store counts.
    const std::filesystem::path ca_file =
        std::filesystem::temp_directory_path() / ("vindara-ca-" + std::to_string(::getpid()));
    std::ofstream(ca_file) << service.ca_certificate_pem();
    for (const char* name : {"SSL_CERT_FILE", "CURL_CA_BUNDLE", "SSL_CERT_DIR"}) {
        ::setenv(name, ca_file.c_str(), 1);
    }
    EXPECT_TRUE(is_failed(send_http_request(request, 30s)));
    // The variables are cleared and the file removed before going on, so the trusted request and
    // later tests run without them.
    for (const char* name : {"SSL_CERT_FILE", "CURL_CA_BUNDLE", "SSL_CERT_DIR"}) ::unsetenv(name);
    std::filesystem::remove(ca_file);
    EXPECT_TRUE(service.requests().empty());

    auto trusted = send_http_request(request, 30s, HttpTrust{service.ca_certificate_pem()});
    EXPECT_EQ(response_of(trusted).status, 201);
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0].body, R"({"installationId":"abc"})");

    // Another authority's root does not vouch for this server.
    FakeShareService other(FakeShareService::Transport::Https);
    EXPECT_TRUE(is_failed(send_http_request(request, 30s, HttpTrust{other.ca_certificate_pem()})));
}

// Gives a fixed placeholder when the result is not HttpFailed, so HasSubstr fails with readable
// output instead of reading the wrong alternative.
std::string failure_text(const HttpResult& result) {
    if (!is_failed(result)) return "<not a failure>";
    return describe_http_failure(std::get<HttpFailure>(result));
}

TEST(HttpsRequestTest, EachCertificateFaultIsRefusedWithItsOwnReason) {
    http_global_init();
    FakeShareService service(FakeShareService::Transport::Https);
    service.set_default_reply(ShareRoute::Events, ScriptedReply::answer(200, "{}"));
    FakeShareService misnamed(FakeShareService::Transport::Https, "DNS:share.example.org");
    misnamed.set_default_reply(ShareRoute::Events, ScriptedReply::answer(200, "{}"));
    // Builds the same events POST for whichever server it is given.
    auto events = [](const FakeShareService& at) {
        return build_http_request("POST", at.base_url() + "/api/v1/events",
                                  {{"Content-Type", "application/json"}},
                                  R"({"installationId":"0123456789abcdef0123456789abcdef",)"
                                  R"("events":[{"name":"app_started","ts":"2026-01-01T00:00:00Z",)"
                                  R"("properties":{}}]})");
    };

    struct Case {
        const char* what;
        const FakeShareService* server;
        std::string trusted_root;
        const char* reason;  // none: the exchange goes through
    };
    const Case cases[] = {
        {"trusted authority", &service, service.ca_certificate_pem(), nullptr},
        {"certificate made out to another host", &misnamed, misnamed.ca_certificate_pem(),
         "no alternative certificate subject name matches target host name '127.0.0.1'"},
        {"authority nobody trusts", &service, misnamed.ca_certificate_pem(),
         "unable to get local issuer certificate"},
    };
    for (const Case& c : cases) {
        auto result = send_http_request(events(*c.server), 30s, HttpTrust{c.trusted_root});
        if (c.reason == nullptr) {
            EXPECT_EQ(response_of(result).status, 200) << c.what;
            continue;
        }
        EXPECT_THAT(failure_text(result), ::testing::HasSubstr(c.reason)) << c.what;
    }
    // Only the trusted case reached a handler: one request on the first service and none on the
    // misnamed one.
    EXPECT_EQ(service.requests().size(), 1u);
    EXPECT_TRUE(misnamed.requests().empty());
}

// A quitting agent does not wait out a request's time limit: the request in
// flight ends as soon as the workers are asked to stop.
TEST_F(HttpRequestTest, ARequestInFlightEndsWhenTheWorkersAreAskedToStop) {
    // Lets this test spawn workers; it is called again at the end, after stop_workers, so later
    // tests can spawn workers again.
    allow_workers_for_testing();
    service.script(ShareRoute::Upload, ScriptedReply::no_answer());
    // Shared so the worker can write it after this frame has moved on. It starts as a timeout, so
    // if the worker never stores its result the final message check fails.
    auto result = std::make_shared<HttpResult>(HttpTimeout{});
    ASSERT_TRUE(spawn_worker("vindara-test", [this, result] {
        *result = send_http_request(build_http_request("POST", url("/api/v1/shares"), {}, "x"),
                                    std::chrono::minutes(5));
    }));
    // Waits until the service holds the upload, so the stop request comes while the five-minute
    // request is still waiting for a reply.
    ASSERT_TRUE(vindara::testing::wait_until(
        60s, [&] { return service.requests(ShareRoute::Upload).size() == 1; }));
    // Well inside the request's own limit.
    ASSERT_TRUE(stop_workers(20s));
    // Stopping must finish within 20s and leave a failure saying the agent is quitting, not a
    // timeout.
    ASSERT_TRUE(std::holds_alternative<HttpFailure>(*result));
    EXPECT_EQ(describe_http_failure(std::get<HttpFailure>(*result)),
              "stopped: the agent is quitting");
    allow_workers_for_testing();
}

}  // namespace
}  // namespace vindara
