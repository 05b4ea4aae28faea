#include "telemetry/http_request.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <optional>

#include "utilities/library_functions.h"
#include "utilities/workers.h"

namespace vindara {
namespace {

// libcurl is loaded by the first request, not with the program. With the TLS,
// Kerberos, LDAP and SSH libraries it brings, it is a quarter of the agent's
// shared libraries: loading them costs every start tens of milliseconds and
// the idle agent a few MiB, for requests that most runs never make.
constexpr const char* kCurlLibrary = "libcurl.so.4";

struct CurlApi {
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
    decltype(&::curl_url) url = nullptr;
    decltype(&::curl_url_set) url_set = nullptr;
    decltype(&::curl_url_get) url_get = nullptr;
    decltype(&::curl_url_strerror) url_strerror = nullptr;
    decltype(&::curl_url_cleanup) url_cleanup = nullptr;
    decltype(&::curl_free) free = nullptr;
};

struct LoadedCurl {
    std::optional<CurlApi> api;
    std::string problem;  // why it could not be loaded
};

LoadedCurl load_curl() {
    LoadedCurl loaded;
    // Kept open for the life of the process: handles made from it may live
    // until the end.
    void* library = open_library(kCurlLibrary, loaded.problem);
    if (library == nullptr) return loaded;
    CurlApi api;
    const bool complete =
        find_library_function(library, "curl_global_init", api.global_init) &&
        find_library_function(library, "curl_easy_init", api.easy_init) &&
        find_library_function(library, "curl_easy_setopt", api.easy_setopt) &&
        find_library_function(library, "curl_easy_perform", api.easy_perform) &&
        find_library_function(library, "curl_easy_getinfo", api.easy_getinfo) &&
        find_library_function(library, "curl_easy_strerror", api.easy_strerror) &&
        find_library_function(library, "curl_easy_cleanup", api.easy_cleanup) &&
        find_library_function(library, "curl_slist_append", api.slist_append) &&
        find_library_function(library, "curl_slist_free_all", api.slist_free_all) &&
        find_library_function(library, "curl_url", api.url) &&
        find_library_function(library, "curl_url_set", api.url_set) &&
        find_library_function(library, "curl_url_get", api.url_get) &&
        find_library_function(library, "curl_url_strerror", api.url_strerror) &&
        find_library_function(library, "curl_url_cleanup", api.url_cleanup) &&
        find_library_function(library, "curl_free", api.free);
    if (!complete) {
        loaded.problem = std::string(kCurlLibrary) + " lacks a function this program needs";
        return loaded;
    }
    if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        loaded.problem = std::string(kCurlLibrary) + " could not be set up";
        return loaded;
    }
    loaded.api = api;
    return loaded;
}

const LoadedCurl& loaded_curl() {
    static std::once_flag once;
    static LoadedCurl loaded;
    std::call_once(once, [] { loaded = load_curl(); });
    return loaded;
}

// Only reached once a handle exists, so the library is loaded.
const CurlApi& curl() {
    return *loaded_curl().api;
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl().easy_cleanup(handle); }
};
struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl().slist_free_all(list); }
};
struct CurlUrlDeleter {
    void operator()(CURLU* url) const { curl().url_cleanup(url); }
};
struct CurlStringDeleter {
    void operator()(char* text) const { curl().free(text); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

bool is_token_char(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
    return kExtra.find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return is_token_char(static_cast<unsigned char>(c));
    });
}

// CR and LF would end the header early and let the value forge new headers.
bool is_valid_header_value(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return (c < 0x20 && c != '\t') || c == 0x7F;
    });
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; };
               return lower(x) == lower(y);
           });
}

std::string effective_method(std::string_view method) {
    constexpr std::array<std::string_view, 5> kKnown = {"GET", "PUT", "POST", "PATCH", "DELETE"};
    for (auto known : kKnown) {
        if (method == known) return std::string(known);
    }
    return is_token(method) ? std::string(method) : std::string("POST");
}

// Checks the URL the same way the transfer will read it, so a malformed one
// fails before anything is sent.
std::optional<std::string> check_url(const std::string& url) {
    CurlUrl parsed(curl().url());
    if (!parsed) return "out of memory";
    CURLUcode code = curl().url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
    if (code != CURLUE_OK) return std::string("invalid URL: ") + curl().url_strerror(code);
    char* raw_scheme = nullptr;
    code = curl().url_get(parsed.get(), CURLUPART_SCHEME, &raw_scheme, 0);
    CurlString scheme(raw_scheme);
    if (code != CURLUE_OK) return std::string("invalid URL: ") + curl().url_strerror(code);
    std::string_view scheme_text(scheme.get());
    if (scheme_text != "http" && scheme_text != "https") {
        return "invalid URL: only http and https are supported";
    }
    return std::nullopt;
}

struct BodySink {
    std::string body;
    bool too_large = false;
};

size_t collect_body(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    const size_t bytes = size * count;
    if (bytes > kMaxHttpResponseBytes - sink->body.size()) {
        sink->too_large = true;
        return 0;  // aborts the transfer
    }
    sink->body.append(data, bytes);
    return bytes;
}

// Ends a transfer once the agent asked its workers to stop: a quit need not
// wait out a request's whole time limit.
int abort_when_quitting(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return workers_asked_to_stop() ? 1 : 0;
}

HttpFailure failed(std::string message) {
    return HttpFailed{std::move(message)};
}

HttpResult run(const HttpRequest& request, std::chrono::milliseconds timeout,
               const HttpTrust* trust) {
    if (const LoadedCurl& loaded = loaded_curl(); !loaded.api) return failed(loaded.problem);
    const CurlApi& api = curl();
    if (auto problem = check_url(request.url)) return failed(*problem);

    CurlList header_list;
    auto append = [&header_list](const std::string& line) {
        curl_slist* grown = curl().slist_append(header_list.get(), line.c_str());
        if (grown == nullptr) return false;
        header_list.release();
        header_list.reset(grown);
        return true;
    };

    bool has_content_type = false;
    for (const auto& [name, value] : request.headers) {
        if (!is_token(name)) return failed("invalid header name");
        if (!is_valid_header_value(value)) return failed("invalid header value");
        if (equals_ignoring_case(name, "content-type")) has_content_type = true;
        // "Name;" is how the library sends a header whose value is empty;
        // "Name:" would remove the header instead.
        if (!append(value.empty() ? name + ";" : name + ": " + value)) {
            return failed("out of memory");
        }
    }
    if (!has_content_type) {
        // Without a body nothing may claim a type; the library would otherwise
        // label every POST as a form.
        if (!append(request.body.empty() ? "Content-Type:"
                                         : "content-type: application/octet-stream")) {
            return failed("out of memory");
        }
    }
    // The whole body goes out at once; waiting for an interim answer only
    // costs a round trip.
    if (!append("Expect:")) return failed("out of memory");

    CurlHandle handle(api.easy_init());
    if (!handle) return failed("cannot create an HTTP client");
    CURL* h = handle.get();

    std::array<char, CURL_ERROR_SIZE> error_text{};
    BodySink sink;
    const std::string method = effective_method(request.method);

    api.easy_setopt(h, CURLOPT_ERRORBUFFER, error_text.data());
    api.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    api.easy_setopt(h, CURLOPT_URL, request.url.c_str());
    api.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    api.easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    api.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    api.easy_setopt(
        h, CURLOPT_TIMEOUT_MS,
        static_cast<long>(std::max<std::int64_t>(1, static_cast<std::int64_t>(timeout.count()))));
    api.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    api.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_blob private_root{};
    if (trust != nullptr) {
        private_root.data = const_cast<char*>(trust->extra_root_pem.data());
        private_root.len = trust->extra_root_pem.size();
        private_root.flags = CURL_BLOB_COPY;
        api.easy_setopt(h, CURLOPT_CAINFO_BLOB, &private_root);
        api.easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
    // Otherwise the library's own default roots: the system store of the
    // distribution it was built for, wherever that keeps it.
    api.easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
    api.easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxHttpResponseBytes));
    api.easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect_body);
    api.easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    api.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &abort_when_quitting);
    api.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

    if (method == "GET" && request.body.empty()) {
        api.easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (method == "POST" || method == "PUT" || method == "PATCH" || !request.body.empty()) {
        // Methods that define a body announce even an empty one with a length,
        // so the server does not wait for the connection to close.
        api.easy_setopt(h, CURLOPT_POST, 1L);
        api.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                        static_cast<curl_off_t>(request.body.size()));
        api.easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        if (method != "POST") api.easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else {
        api.easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    const CURLcode code = api.easy_perform(h);
    if (code == CURLE_OPERATION_TIMEDOUT) return HttpTimeout{};
    if (code == CURLE_ABORTED_BY_CALLBACK) return failed("stopped: the agent is quitting");
    if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED) {
        return failed("response body larger than " + std::to_string(kMaxHttpResponseBytes) +
                      " bytes");
    }
    if (code != CURLE_OK) {
        HttpFailed failure{error_text[0] != '\0' ? std::string(error_text.data())
                                                 : std::string(api.easy_strerror(code))};
        failure.unreachable = code == CURLE_COULDNT_RESOLVE_HOST ||
                              code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_COULDNT_CONNECT;
        return failure;
    }
    long status = 0;
    api.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 300 && status < 400) {
        return failed("redirect answer (status " + std::to_string(status) + ") not followed");
    }
    if (status < 100 || status > 999) return failed("no valid HTTP status in the answer");
    return HttpResponse{static_cast<std::uint16_t>(status), std::move(sink.body)};
}

}  // namespace

std::string describe_http_failure(const HttpFailure& failure) {
    if (std::holds_alternative<HttpTimeout>(failure)) return "request timed out";
    return std::get<HttpFailed>(failure).message;
}

void http_global_init() {
    (void)loaded_curl();
}

void http_global_init_at_start() {
#if LIBCURL_VERSION_NUM < 0x075400
    // Before 7.84 the library's global set-up is not thread-safe.
    http_global_init();
#endif
}

HttpRequest build_http_request(std::string_view method, std::string_view url,
                               const HttpHeaders& headers, std::string body) {
    return HttpRequest{std::string(method), std::string(url), headers, std::move(body)};
}

HttpResult send_http_request(const HttpRequest& request, std::chrono::milliseconds timeout) {
    return run(request, timeout, nullptr);
}

HttpResult send_http_request(const HttpRequest& request, std::chrono::milliseconds timeout,
                             const HttpTrust& trust) {
    return run(request, timeout, &trust);
}

}  // namespace vindara
