#include "sharing/share_client.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cinttypes>
#include <cstdio>

#include "telemetry/http_request.h"
#include "utilities/json.h"
#include "utilities/text.h"
#include "utilities/workers.h"

namespace vindara {
namespace {

std::atomic<std::uint64_t> boundary_sequence{0};

// Every answer is a small flat object; deeper nesting is refused at once
// instead of being built.
constexpr int kMaxAnswerDepth = 32;

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1A\n";

std::string shares_url(std::string_view api_base_url) {
    return std::string(api_base_url) + "/api/v1/shares";
}

Result<UploadedShare, ShareRequestError> judge_upload_answer(const HttpResult& result) {
    if (const auto* failure = std::get_if<HttpFailure>(&result)) {
        if (std::holds_alternative<HttpTimeout>(*failure)) {
            return Unexpected(ShareRequestError{ShareTransportError{ShareTransportKind::TimedOut}});
        }
        // The client's own message; escaped so no answer can forge lines.
        std::fprintf(stderr, "share transport error: %s\n",
                     escape_for_diagnostics(std::get<HttpFailed>(*failure).message).c_str());
        return Unexpected(
            ShareRequestError{ShareTransportError{ShareTransportKind::ExchangeFailed}});
    }
    const auto& response = std::get<HttpResponse>(result);
    if (response.status != 200 && response.status != 201) {
        return Unexpected(ShareRequestError{
            ShareHttpError{response.status, parse_error_code_field(response.body)}});
    }
    auto answer = read_answer_strings(utf8_lossy(response.body), {"id", "url", "expiresAt"});
    if (!answer) return Unexpected(ShareRequestError{ShareInvalidResponse{}});
    const auto id = answer->find("id");
    const auto url = answer->find("url");
    if (id == answer->end() || url == answer->end())
        return Unexpected(ShareRequestError{ShareInvalidResponse{}});
    // Both end up in the history file, the shares window and the clipboard;
    // the id also names the share in the delete request's path.
    if (!is_valid_share_id(id->second) || !is_valid_share_url(url->second))
        return Unexpected(ShareRequestError{ShareInvalidResponse{}});
    const auto expires_at = answer->find("expiresAt");
    return UploadedShare{
        std::move(id->second), std::move(url->second),
        expires_at == answer->end() ? std::string() : std::move(expires_at->second)};
}

}  // namespace

std::string trim_trailing_slashes(std::string_view url) {
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    return std::string(url);
}

ShareClient share_client_new(std::string_view api_base_url, std::string_view app_version) {
    std::string base = trim_trailing_slashes(api_base_url);
    auto prover = std::make_unique<ChallengeProver>(base);
    return ShareClient{std::move(base), std::string(app_version), std::move(prover)};
}

std::string make_share_boundary() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const std::uint64_t nanos =
        since_epoch.count() < 0
            ? 0
            : static_cast<std::uint64_t>(
                  std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
    const std::uint64_t sequence = boundary_sequence.fetch_add(1);
    char text[64];
    std::snprintf(text, sizeof text, "vindara-%016" PRIX64 "-%08" PRIX32 "-%08" PRIX64, nanos,
                  static_cast<std::uint32_t>(::getpid()), sequence);
    return text;
}

std::vector<std::pair<std::string, std::string>> share_form_fields(
    const ShareUploadForm& form, const std::optional<DeviceProof>& proof) {
    std::vector<std::pair<std::string, std::string>> fields = {
        {"installationId", form.installation_id},
        {"version", form.version},
    };
    if (form.expires_in_days)
        fields.emplace_back("expiresInDays", std::to_string(*form.expires_in_days));
    if (proof) {
        fields.emplace_back("deviceNonce", proof->nonce);
        fields.emplace_back("deviceSignature", proof->signature);
        fields.emplace_back("devicePublicKey", proof->public_key);
    }
    return fields;
}

std::string build_share_multipart_body(const ShareUploadForm& form, std::string_view image,
                                       const std::optional<DeviceProof>& proof,
                                       std::string_view boundary) {
    const bool png = image.substr(0, kPngSignature.size()) == kPngSignature;
    std::string body;
    body.reserve(image.size() + 1024);
    for (const auto& [name, value] : share_form_fields(form, proof)) {
        body.append("--").append(boundary).append("\r\n");
        body.append("Content-Disposition: form-data; name=\"").append(name).append("\"\r\n\r\n");
        body.append(value).append("\r\n");
    }
    body.append("--").append(boundary).append("\r\n");
    body.append("Content-Disposition: form-data; name=\"image\"; filename=\"")
        .append(png ? "screenshot.png" : "screenshot.jpg")
        .append("\"\r\n");
    body.append("Content-Type: ").append(png ? "image/png" : "image/jpeg").append("\r\n\r\n");
    body.append(image);
    body.append("\r\n--").append(boundary).append("--\r\n");
    return body;
}

std::optional<AnswerStrings> read_answer_strings(std::string_view body,
                                                 std::initializer_list<std::string_view> keys) {
    // The parser rejects text that is not UTF-8, so that case needs no check
    // of its own.
    return read_json_strings(body, kMaxAnswerDepth, keys);
}

std::optional<std::string> parse_error_code_field(std::string_view body) {
    // Only a short answer can carry a code: anything longer is a proxy's page
    // or garbage, and is not worth parsing.
    if (body.size() > kMaxErrorBodyBytes) return std::nullopt;
    auto answer = read_answer_strings(body, {"error"});
    if (!answer) return std::nullopt;
    const auto code = answer->find("error");
    if (code == answer->end()) return std::nullopt;
    return std::move(code->second);
}

bool is_valid_share_url(std::string_view url) {
    // Printable ASCII only, without the characters URLs never hold as they
    // are: no white space or control bytes that could end a line of a file
    // or a header, nothing a terminal would interpret.
    if (url.empty() || url.size() > kMaxShareUrlLength) return false;
    constexpr std::string_view kNeverInUrls = "\"<>\\^`{|}";
    for (char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f ||
            kNeverInUrls.find(c) != std::string_view::npos)
            return false;
    bool secure = false;
    std::string_view rest;
    if (url.starts_with("https://")) {
        secure = true;
        rest = url.substr(8);
    } else if (url.starts_with("http://")) {
        rest = url.substr(7);
    } else {
        return false;
    }
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // A user part ("http://127.0.0.1@elsewhere/") would hide the real host.
    if (authority.find('@') != std::string_view::npos) return false;
    std::string_view host = authority;
    std::string_view port;
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return false;
        port = host.substr(close + 1);
        host = host.substr(0, close + 1);
        if (!port.empty() && !port.starts_with(':')) return false;
    } else if (const auto colon = host.find(':'); colon != std::string_view::npos) {
        port = host.substr(colon);
        host = host.substr(0, colon);
    }
    if (!port.empty()) {
        port.remove_prefix(1);
        if (port.empty() || port.size() > 5 ||
            !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
    }
    if (host.empty()) return false;
    if (secure) return true;
    // Plain HTTP only where nothing travels over a network: a local test or
    // development service.
    if (host == "localhost" || host == "[::1]") return true;
    if (!host.starts_with("127.")) return false;
    int dots = 0;
    for (char c : host) {
        if (c == '.') {
            ++dots;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return dots == 3;
}

UploadRetry classify_upload_failure(const ShareRequestError& error, unsigned attempts_made) {
    if (attempts_made != 1) return UploadRetry::Final;
    if (std::holds_alternative<ShareTransportError>(error)) return UploadRetry::Retry;
    if (const auto* http = std::get_if<ShareHttpError>(&error)) {
        if (http->status == 409 && http->error_code == "upload_in_progress") {
            return UploadRetry::Retry;
        }
    }
    return UploadRetry::Final;
}

Result<UploadedShare, ShareRequestError> upload_share(const ShareClient& client,
                                                      std::string_view image,
                                                      const ShareUploadForm& form,
                                                      std::string_view idempotency_key) {
    for (unsigned attempt = 1;; ++attempt) {
        std::optional<DeviceProof> proof;
        if (client.prover) proof = client.prover->prove(form.installation_id, idempotency_key);
        const std::string boundary = make_share_boundary();
        const HttpRequest request =
            build_http_request("POST", shares_url(client.api_base_url),
                               {
                                   {"Idempotency-Key", std::string(idempotency_key)},
                                   {"X-Installation-Id", form.installation_id},
                                   {"X-App-Version", client.app_version},
                                   {"X-Platform", "linux"},
                                   {"Content-Type", "multipart/form-data; boundary=" + boundary},
                               },
                               build_share_multipart_body(form, image, proof, boundary));

        auto outcome = judge_upload_answer(send_http_request(request, client.request_timeout));
        if (outcome) return outcome;
        ShareRequestError error = std::move(outcome).error();
        // A quitting agent does not start the retry it could no longer report.
        if (classify_upload_failure(error, attempt) == UploadRetry::Final ||
            workers_asked_to_stop()) {
            return Unexpected(std::move(error));
        }
    }
}

bool is_valid_share_id(std::string_view share_id) {
    return !share_id.empty() && share_id.size() <= kMaxShareIdLength &&
           std::all_of(share_id.begin(), share_id.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-';
           });
}

std::optional<std::string> share_delete_url(std::string_view api_base_url,
                                            std::string_view share_id) {
    if (!is_valid_share_id(share_id)) return std::nullopt;
    std::string url = shares_url(trim_trailing_slashes(api_base_url)) + "/";
    // Every valid id is made of unreserved characters; encoding anything else
    // keeps the id one path segment even if the rule above is ever widened.
    for (char c : share_id) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '_' || c == '.' || c == '~') {
            url += c;
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
            url += escaped;
        }
    }
    return url;
}

// g++ 12 with the sanitizers at -O1 takes the moves of the error variant's
// other alternatives, which never run here, for reads of uninitialised
// members (the std::variant false positives of GCC bug 80635).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
Result<Unit, ShareRequestError> delete_share_request(std::string_view api_base_url,
                                                     std::string_view share_id,
                                                     std::string_view installation_id,
                                                     std::chrono::milliseconds timeout) {
    const auto url = share_delete_url(api_base_url, share_id);
    if (!url) return Unexpected(ShareRequestError{ShareInvalidResponse{}});
    const HttpRequest request = build_http_request(
        "DELETE", *url, {{"X-Installation-Id", std::string(installation_id)}}, {});
    const HttpResult result = send_http_request(request, timeout);
    if (const auto* failure = std::get_if<HttpFailure>(&result)) {
        // The reason is dropped and nothing is printed. Only a connection
        // that could not be made is the user's; a refused certificate or a
        // broken exchange is the service being unavailable.
        const auto* failed = std::get_if<HttpFailed>(failure);
        const ShareTransportKind kind = !failed               ? ShareTransportKind::TimedOut
                                        : failed->unreachable ? ShareTransportKind::NoConnection
                                                              : ShareTransportKind::ExchangeFailed;
        return Unexpected(ShareRequestError{ShareTransportError{kind}});
    }
    const auto status = std::get<HttpResponse>(result).status;
    if (status == 204 || status == 404) return Unit{};
    return Unexpected(ShareRequestError{ShareHttpError{status, std::nullopt}});
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace vindara
