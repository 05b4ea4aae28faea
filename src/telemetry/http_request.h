#pragma once
// One blocking HTTP exchange with the share service. Every network request of
// the agent (uploads, deletes, device challenges, analytics batches, crash
// reports) goes through send_http_request, on a worker thread, never on the
// GTK main thread.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vindara {

// The largest answer body that is read; anything longer fails the exchange.
inline constexpr std::size_t kMaxHttpResponseBytes = 10 * 1024 * 1024;

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "POST";
    std::string url;
    // Sent in this order, after nothing but the client's own defaults.
    HttpHeaders headers;
    std::string body;
};

struct HttpResponse {
    std::uint16_t status = 0;
    std::string body;
};

struct HttpTimeout {
    bool operator==(const HttpTimeout&) const = default;
};

struct HttpFailed {
    std::string message;
    // No connection was made: the name did not resolve or nothing answered
    // at the address. Anything later (a refused certificate, a broken
    // exchange) is the other side's fault, not the user's connection.
    bool unreachable = false;
    bool operator==(const HttpFailed&) const = default;
};

using HttpFailure = std::variant<HttpTimeout, HttpFailed>;
using HttpResult = std::variant<HttpResponse, HttpFailure>;

// Readable text of a failure, for diagnostics; never holds headers or bodies.
std::string describe_http_failure(const HttpFailure& failure);

// Loads and sets up the HTTP library for the whole process; later calls do
// nothing. Every request does it first, and fails with the reason when the
// library cannot be loaded.
void http_global_init();

// Called by the process entry before any thread starts. Where the library's
// global set-up is thread-safe (libcurl 7.84 and later) it is left to the
// first request: the library and the TLS, Kerberos and SSH libraries it brings
// would cost every start time and the idle agent a few MiB.
void http_global_init_at_start();

HttpRequest build_http_request(std::string_view method, std::string_view url,
                               const HttpHeaders& headers, std::string body);

// Runs the request to the end. A status code is never a failure: 4xx and 5xx
// answers come back with their body. A redirect answer is a failure, since no
// endpoint of the service redirects. Writes nothing to standard error.
HttpResult send_http_request(const HttpRequest& request, std::chrono::milliseconds timeout);

// Which roots HTTPS peers are checked against. The agent always uses the
// system's certificate store; tests hand a private root in PEM form so that a
// throwaway loopback server can be reached with verification still on. No
// setting or environment variable leads here.
struct HttpTrust {
    std::string extra_root_pem;
};

HttpResult send_http_request(const HttpRequest& request, std::chrono::milliseconds timeout,
                             const HttpTrust& trust);

}  // namespace vindara
