#pragma once
// A share service on 127.0.0.1 for tests: the five routes the agent calls,
// served over plain HTTP or over HTTPS with a throwaway certificate authority.
// Each route answers from its own queue of scripted replies (then from its
// default reply), and every request is logged as it arrived on the wire.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vindara::testing {

enum class ShareRoute { Challenge, Upload, Delete, Events, Crashes, Other };

struct ScriptedReply {
    enum class Kind {
        Answer,           // status, headers and body after the delay
        NoAnswer,         // holds the connection open without a byte until the fake stops
        CloseConnection,  // closes the connection without an answer
    };
    Kind kind = Kind::Answer;
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};
    // An answer that waits for FakeShareService::release_held() first, so a
    // test acts while the request is surely under way.
    bool held = false;

    static ScriptedReply answer(int status, std::string body = {});
    static ScriptedReply no_answer();
    static ScriptedReply closed_connection();
    // A body of `bytes` bytes, more than a client should accept.
    static ScriptedReply oversized_body(int status, std::size_t bytes);
};

struct RecordedRequest {
    ShareRoute route = ShareRoute::Other;
    std::string method;
    std::string raw_path;                                      // the request target exactly as sent
    std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
    std::string body;                                          // the raw body bytes

    // The first header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
    std::vector<std::string> header_names() const;
};

class FakeShareService {
  public:
    enum class Transport { Http, Https };

    // `server_names`: the names an HTTPS server's certificate is made out to,
    // as a subject alternative name ("DNS:share.example.org" for a
    // certificate that is not this server's).
    explicit FakeShareService(Transport transport = Transport::Http,
                              const std::string& server_names = "IP:127.0.0.1,DNS:localhost");
    ~FakeShareService();
    FakeShareService(const FakeShareService&) = delete;
    FakeShareService& operator=(const FakeShareService&) = delete;

    // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT", no trailing "/".
    std::string base_url() const;
    int port() const { return port_; }
    // The PEM certificate of the authority that signed the HTTPS server's
    // certificate; empty for plain HTTP.
    const std::string& ca_certificate_pem() const { return ca_pem_; }

    // Queued replies are used in order, one per request of that route; after
    // them the route's default reply answers.
    void script(ShareRoute route, ScriptedReply reply);
    void set_default_reply(ShareRoute route, ScriptedReply reply);

    // Lets every held answer go, now and from now on.
    void release_held();

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests(ShareRoute route) const;
    // Accepted TCP connections, whether or not a request followed.
    int connection_count() const;

    // Default answers: a challenge gets 201 with a fresh "nonce"; an upload 201
    // with "id", "url" and "expiresAt"; a delete 204; events 202; crashes 201.
    // An events or crash body the service would not accept is answered 400
    // with an "error" code before any scripted reply (fake_telemetry_routes.h).
    static constexpr std::string_view kDefaultExpiresAt = "2030-01-02T03:04:05Z";

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
    std::string ca_pem_;
    Transport transport_;
};

// One part of a multipart/form-data body.
struct MultipartPart {
    std::vector<std::string> header_lines;  // without their CR LF
    std::string name;
    std::optional<std::string> filename;
    std::optional<std::string> content_type;
    std::string content;
};

// The boundary of a "multipart/form-data; boundary=..." content type.
std::optional<std::string> multipart_boundary(std::string_view content_type);

// Parses a body strictly: no preamble, CR LF framing throughout, each part
// with a Content-Disposition of form-data, and the closing delimiter followed
// by exactly one CR LF. Anything else gives none.
std::optional<std::vector<MultipartPart>> parse_multipart_body(std::string_view body,
                                                               std::string_view boundary);

// Checks a device signature: both texts are standard base64 (with padding);
// the key is a SubjectPublicKeyInfo DER of a P-256 key and the signature an
// ECDSA-SHA256 signature in DER over `message`.
bool verify_device_signature(std::string_view public_key_base64, std::string_view signature_base64,
                             std::string_view message);

// Standard base64 decoding; none for text that is not valid padded base64.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace vindara::testing
