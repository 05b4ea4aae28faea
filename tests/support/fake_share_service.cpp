#include "support/fake_share_service.h"

#include "support/fake_telemetry_routes.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <stdexcept>

namespace vindara::testing {
namespace {

// Lets unique_ptr call the matching OpenSSL free function as its deleter without storing a
// function pointer in every object.
template <typename T, void (*Free)(T*)>
struct OpenSslDeleter {
    void operator()(T* p) const { Free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, OpenSslDeleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, OpenSslDeleter<X509, X509_free>>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, OpenSslDeleter<SSL_CTX, SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, OpenSslDeleter<SSL, SSL_free>>;
using BioPtr = std::unique_ptr<BIO, OpenSslDeleter<BIO, BIO_free_all>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, OpenSslDeleter<X509_EXTENSION, X509_EXTENSION_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, OpenSslDeleter<EVP_MD_CTX, EVP_MD_CTX_free>>;

// Any failed OpenSSL step becomes an exception; these are set-up failures, not cases under test.
void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("fake share service: ") + what);
}

// Bytes go through unsigned char because std::tolower on a negative char is undefined.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Each byte becomes two lowercase hex digits, high nibble first, so 16 bytes give 32 characters;
// byte 0xa3 gives "a3".
std::string random_hex(std::size_t bytes) {
    std::string raw(bytes, '\0');
    require(RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), int(bytes)) == 1,
            "RAND_bytes");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

// --- throwaway certificate authority -------------------------------------

PkeyPtr new_p256_key() {
    PkeyPtr key(EVP_EC_gen("P-256"));
    require(key != nullptr, "EVP_EC_gen");
    return key;
}

// Passing the issuer lets authorityKeyIdentifier take the issuer's subject key identifier; no
// configuration database is involved.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    require(ext != nullptr, "X509V3_EXT_conf_nid");
    require(X509_add_ext(cert, ext.get(), -1) == 1, "X509_add_ext");
}

// `server_names` is the subject alternative name of a server certificate
// ("IP:127.0.0.1,DNS:localhost"); an authority has none.
X509Ptr make_certificate(const char* common_name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key,
                         long serial, const char* server_names) {
    // A null server_names selects the authority's extensions; a non-null one selects the server's.
    const bool authority = server_names == nullptr;
    X509Ptr cert(X509_new());
    require(cert != nullptr, "X509_new");
    // Version field 2 stands for X.509 v3, the version that carries extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from one hour in the past to 24 hours ahead, so a certificate made just now is already
    // valid even with small clock differences.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    // With no issuer the certificate names itself as issuer, and issuer_key must then be its own
    // key, as the constructor passes it.
    X509* signer = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (authority) {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        add_extension(cert.get(), signer, NID_subject_alt_name, server_names);
        // keyid:always needs the issuer's subject key identifier, which the authority made here is
        // given above.
        add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    }
    require(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "X509_sign");
    return cert;
}

std::string certificate_pem(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    require(bio && PEM_write_bio_X509(bio.get(), cert) == 1, "PEM_write_bio_X509");
    char* data = nullptr;
    // The memory BIO owns this data; it is copied into the string before bio is freed.
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// --- one connection ----------------------------------------------------------

// Reads and writes one connection, plain or TLS, keeping a copy of every byte
// read so the request can be logged exactly as it was sent.
class RecordingStream : public httplib::Stream {
  public:
    // A null ssl means plain TCP; the SSL object stays owned by the caller.
    RecordingStream(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}

    bool is_readable() const override {
        // Bytes already decrypted inside OpenSSL do not show on the socket, so poll alone could
        // report nothing to read while data is waiting.
        if (ssl_ != nullptr && SSL_pending(ssl_) > 0) return true;
        return wait_for(POLLIN, 5000);
    }
    bool is_writable() const override { return wait_for(POLLOUT, 5000); }

    ssize_t read(char* ptr, size_t size) override {
        if (!is_readable()) return -1;
        ssize_t n = ssl_ != nullptr ? SSL_read(ssl_, ptr, static_cast<int>(size))
                                    : ::recv(fd_, ptr, size, 0);
        // Only bytes actually delivered are appended, in order, so raw() holds the request exactly
        // as received.
        if (n > 0) raw_.append(ptr, static_cast<std::size_t>(n));
        return n;
    }
    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) return -1;
        // MSG_NOSIGNAL keeps a peer that has hung up from raising SIGPIPE on a plain socket.
        return ssl_ != nullptr ? SSL_write(ssl_, ptr, static_cast<int>(size))
                               : ::send(fd_, ptr, size, MSG_NOSIGNAL);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        address_of(::getpeername, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        address_of(::getsockname, ip, port);
    }
    socket_t socket() const override { return fd_; }

    const std::string& raw() const { return raw_; }

  private:
    bool wait_for(short events, int timeout_ms) const {
        pollfd pfd{fd_, events, 0};
        return ::poll(&pfd, 1, timeout_ms) > 0;
    }
    template <typename F>
    void address_of(F query, std::string& ip, int& port) const {
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        if (query(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
        ip = text;
        port = ntohs(addr.sin_port);
    }

    int fd_;
    SSL* ssl_;
    std::string raw_;
};

// Set for the length of one request on the thread that serves it, so handle() on that same thread
// can reach the stream; null outside a request.
thread_local RecordingStream* current_stream = nullptr;

// The request line and header lines, in order, from the raw bytes.
void parse_raw_head(std::string_view raw, RecordedRequest& out) {
    // Without a blank line, npos makes the whole buffer the head.
    auto end = raw.find("\r\n\r\n");
    std::string_view head = raw.substr(0, end);
    bool first = true;
    while (!head.empty()) {
        auto eol = head.find("\r\n");
        std::string_view line = head.substr(0, eol);
        // A last line without CRLF empties head, so the loop ends after that line is handled.
        head = eol == std::string_view::npos ? std::string_view{} : head.substr(eol + 2);
        if (first) {
            first = false;
            // The method runs up to the first space and the path lies between the first and last
            // spaces: "POST /api/v1/shares HTTP/1.1" gives "POST" and "/api/v1/shares". With a
            // single space, sp2 equals sp1 and raw_path is left unset.
            auto sp1 = line.find(' ');
            auto sp2 = line.rfind(' ');
            out.method = std::string(line.substr(0, sp1));
            if (sp1 != std::string_view::npos && sp2 > sp1) {
                out.raw_path = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
            }
            continue;
        }
        auto colon = line.find(':');
        std::string_view name = line.substr(0, colon);
        // A line without a colon is logged with the whole line as its name and an empty value.
        std::string_view value =
            colon == std::string_view::npos ? std::string_view{} : line.substr(colon + 1);
        // Spaces and tabs around the value are trimmed; the name is kept exactly as sent.
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
            value.remove_prefix(1);
        }
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
            value.remove_suffix(1);
        }
        out.headers.emplace_back(std::string(name), std::string(value));
    }
}

class RecordingServer : public httplib::Server {
  public:
    SSL_CTX* tls = nullptr;
    std::atomic<int> connections{0};

  private:
    // Takes over httplib's per-socket handling so the request is read through a RecordingStream;
    // returns false when the TLS setup or handshake fails.
    bool process_and_close_socket(socket_t sock) override {
        // Counted before the handshake, so failed TLS attempts are counted too.
        connections.fetch_add(1);
        SslPtr ssl;
        bool ok = true;
        if (tls != nullptr) {
            ssl.reset(SSL_new(tls));
            ok = ssl != nullptr && SSL_set_fd(ssl.get(), sock) == 1 && SSL_accept(ssl.get()) == 1;
        }
        if (ok) {
            RecordingStream stream(sock, ssl.get());
            current_stream = &stream;
            bool closed = false;
            // The true argument asks httplib to close after this request, so each connection
            // carries one request and raw() holds only that one.
            process_request(stream, true, closed, [](httplib::Request&) {});
            current_stream = nullptr;
            if (ssl) SSL_shutdown(ssl.get());
        }
        // The SSL object is freed before its descriptor is shut down and closed.
        ssl.reset();
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return ok;
    }
};

// httplib matches these patterns as regular expressions against the path; the Delete pattern
// captures the share id, and Other falls back to ".*".
const char* route_pattern(ShareRoute route) {
    switch (route) {
        case ShareRoute::Challenge:
            return "/api/v1/devices/challenge";
        case ShareRoute::Upload:
            return "/api/v1/shares";
        case ShareRoute::Delete:
            return "/api/v1/shares/(.*)";
        case ShareRoute::Events:
            return "/api/v1/events";
        case ShareRoute::Crashes:
            return "/api/v1/crashes";
        case ShareRoute::Other:
            break;
    }
    return ".*";
}

}  // namespace

struct FakeShareService::Impl {
    RecordingServer server;
    SslCtxPtr tls;
    std::thread thread;

    mutable std::mutex mutex;
    std::condition_variable stop_signal;
    bool stopping = false;
    bool released = false;
    std::map<ShareRoute, std::deque<ScriptedReply>> queued;
    std::map<ShareRoute, ScriptedReply> defaults;
    std::vector<RecordedRequest> log;
    int shares_made = 0;

    // Queued replies are used first, one per request; then the route's default, reused every time;
    // otherwise a built-in answer for the route.
    ScriptedReply next_reply(ShareRoute route) {
        std::lock_guard lock(mutex);
        auto& queue = queued[route];
        if (!queue.empty()) {
            ScriptedReply reply = std::move(queue.front());
            queue.pop_front();
            return reply;
        }
        if (auto it = defaults.find(route); it != defaults.end()) return it->second;
        switch (route) {
            case ShareRoute::Challenge:
                // Each built-in challenge reply carries a fresh 32-digit hex nonce.
                return ScriptedReply::answer(201, R"({"nonce":")" + random_hex(16) + R"("})");
            case ShareRoute::Upload: {
                // Built-in upload ids count up from "share1", then "share2"; queued or default
                // replies do not advance the count.
                std::string id = "share" + std::to_string(++shares_made);
                return ScriptedReply::answer(
                    201, R"({"id":")" + id + R"(","url":"https://share.example/s/)" + id +
                             R"(","expiresAt":")" + std::string(kDefaultExpiresAt) + R"("})");
            }
            case ShareRoute::Delete:
                return ScriptedReply::answer(204);
            case ShareRoute::Events:
                return ScriptedReply::answer(202, "{}");
            case ShareRoute::Crashes:
                return ScriptedReply::answer(201, "{}");
            case ShareRoute::Other:
                break;
        }
        // Other, and any route without a built-in answer, gets 404.
        return ScriptedReply::answer(404, R"({"error":"not_found"})");
    }

    // The request is logged before any reply is chosen, so a request that is held or never
    // answered is still visible to the test.
    void handle(ShareRoute route, const httplib::Request& request, httplib::Response& response) {
        RecordedRequest entry;
        entry.route = route;
        if (current_stream != nullptr) {
            // The server keeps no body of a multipart form (it splits it into
            // parts), so the body is taken from the bytes read as well.
            const std::string& raw = current_stream->raw();
            parse_raw_head(raw, entry);
            const auto head_end = raw.find("\r\n\r\n");
            // When the raw bytes hold no end of head, the body httplib parsed is used instead.
            entry.body = head_end == std::string::npos ? request.body : raw.substr(head_end + 4);
        } else {
            entry.body = request.body;
        }
        std::optional<std::string> refusal;
        // Only event and crash bodies are checked; a refusal answers 400 with the reason and takes
        // no scripted reply.
        if (route == ShareRoute::Events || route == ShareRoute::Crashes) {
            const auto type = request.get_header_value("Content-Type");
            refusal = route == ShareRoute::Events ? refuse_events_body(type, entry.body)
                                                  : refuse_crash_body(type, entry.body);
        }
        {
            std::lock_guard lock(mutex);
            log.push_back(std::move(entry));
        }
        if (refusal) {
            response.status = 400;
            response.set_content(R"({"error":")" + *refusal + R"("})", "application/json");
            return;
        }
        ScriptedReply reply = next_reply(route);
        {
            std::unique_lock lock(mutex);
            // All three waits share stop_signal, so the destructor's notify_all ends each of them:
            // NoAnswer waits for the stop, a held reply also for release_held, and a delay waits
            // at most its length.
            if (reply.kind == ScriptedReply::Kind::NoAnswer) {
                stop_signal.wait(lock, [this] { return stopping; });
            } else if (reply.held) {
                // released is never reset, so once release_held is called every later held reply
                // goes through at once.
                stop_signal.wait(lock, [this] { return stopping || released; });
            } else if (reply.delay.count() > 0) {
                stop_signal.wait_for(lock, reply.delay, [this] { return stopping; });
            }
        }
        if (reply.kind != ScriptedReply::Kind::Answer) {
            // Ends the connection under the server's feet: whatever it writes
            // afterwards is lost, so the client sees no answer at all.
            if (current_stream != nullptr) ::shutdown(current_stream->socket(), SHUT_RDWR);
            return;
        }
        response.status = reply.status;
        for (const auto& [name, value] : reply.headers) response.set_header(name, value);
        // An empty body sets no content, as for the built-in 204 answer to Delete.
        if (!reply.body.empty()) response.set_content(reply.body, reply.content_type);
    }
};

// Only status and body are set; the other fields keep the struct's defaults.
ScriptedReply ScriptedReply::answer(int status, std::string body) {
    ScriptedReply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

ScriptedReply ScriptedReply::no_answer() {
    ScriptedReply reply;
    reply.kind = Kind::NoAnswer;
    return reply;
}

ScriptedReply ScriptedReply::closed_connection() {
    ScriptedReply reply;
    reply.kind = Kind::CloseConnection;
    return reply;
}

ScriptedReply ScriptedReply::oversized_body(int status, std::size_t bytes) {
    // The body is bytes copies of 'x': oversized_body(200, 1 << 20) gives a 1 MiB body.
    ScriptedReply reply = answer(status, std::string(bytes, 'x'));
    reply.content_type = "application/octet-stream";
    return reply;
}

// Names compare case-insensitively, and a repeated header gives its first value.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (iequals(key, name)) return value;
    }
    return std::nullopt;
}

// Names come in the order received, duplicates kept.
std::vector<std::string> RecordedRequest::header_names() const {
    std::vector<std::string> names;
    for (const auto& header : headers) names.push_back(header.first);
    return names;
}

FakeShareService::FakeShareService(Transport transport, const std::string& server_names)
    : impl_(std::make_unique<Impl>()), transport_(transport) {
    // A client that hangs up mid-answer must not kill the test process.
    ::signal(SIGPIPE, SIG_IGN);
    if (transport == Transport::Https) {
        // The authority's key signs both certificates; only the authority's PEM is kept outside
        // this block, and the context holds its own references to the server certificate and key.
        PkeyPtr ca_key = new_p256_key();
        X509Ptr ca = make_certificate("vindara test authority", ca_key.get(), nullptr, ca_key.get(),
                                      1, nullptr);
        PkeyPtr server_key = new_p256_key();
        // Serials 1 and 2 keep the authority and server certificates apart under the same issuer.
        X509Ptr server_cert = make_certificate("127.0.0.1", server_key.get(), ca.get(),
                                               ca_key.get(), 2, server_names.c_str());
        ca_pem_ = certificate_pem(ca.get());
        impl_->tls.reset(SSL_CTX_new(TLS_server_method()));
        require(impl_->tls != nullptr, "SSL_CTX_new");
        require(SSL_CTX_use_certificate(impl_->tls.get(), server_cert.get()) == 1 &&
                    SSL_CTX_use_PrivateKey(impl_->tls.get(), server_key.get()) == 1,
                "server certificate");
        impl_->server.tls = impl_->tls.get();
    }

    Impl* impl = impl_.get();
    // Each route gets its own closure over the raw Impl pointer, which stays valid because the
    // destructor joins the server thread before impl_ is freed.
    auto handler = [impl](ShareRoute route) {
        return [impl, route](const httplib::Request& req, httplib::Response& res) {
            impl->handle(route, req, res);
        };
    };
    auto& server = impl_->server;
    server.Post(route_pattern(ShareRoute::Challenge), handler(ShareRoute::Challenge));
    server.Post(route_pattern(ShareRoute::Upload), handler(ShareRoute::Upload));
    server.Delete(route_pattern(ShareRoute::Delete), handler(ShareRoute::Delete));
    server.Post(route_pattern(ShareRoute::Events), handler(ShareRoute::Events));
    server.Post(route_pattern(ShareRoute::Crashes), handler(ShareRoute::Crashes));
    // The catch-all handlers come after the specific routes, since httplib tries handlers in
    // registration order; they only catch paths not matched above.
    server.Get(".*", handler(ShareRoute::Other));
    server.Post(".*", handler(ShareRoute::Other));
    server.Put(".*", handler(ShareRoute::Other));
    server.Patch(".*", handler(ShareRoute::Other));
    server.Delete(".*", handler(ShareRoute::Other));
    server.Options(".*", handler(ShareRoute::Other));
    // Request bodies up to 64 MiB are accepted.
    server.set_payload_max_length(64 * 1024 * 1024);

    // The operating system picks a free port on the loopback address.
    port_ = server.bind_to_any_port("127.0.0.1");
    require(port_ > 0, "bind to 127.0.0.1");
    // The constructor then spins until the server reports it is running, so base_url() is usable
    // once it returns.
    impl_->thread = std::thread([impl] { impl->server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// stopping is set under the lock and every waiter woken before server.stop(), so handlers blocked
// on NoAnswer, held or delayed replies return and the server thread can be joined.
FakeShareService::~FakeShareService() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->stop_signal.notify_all();
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeShareService::base_url() const {
    return std::string(transport_ == Transport::Https ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(port_);
}

// Queued replies for a route are used first in, first out, one per request.
void FakeShareService::script(ShareRoute route, ScriptedReply reply) {
    std::lock_guard lock(impl_->mutex);
    impl_->queued[route].push_back(std::move(reply));
}

void FakeShareService::set_default_reply(ShareRoute route, ScriptedReply reply) {
    std::lock_guard lock(impl_->mutex);
    impl_->defaults[route] = std::move(reply);
}

void FakeShareService::release_held() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->released = true;
    }
    impl_->stop_signal.notify_all();
}

std::vector<RecordedRequest> FakeShareService::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->log;
}

std::vector<RecordedRequest> FakeShareService::requests(ShareRoute route) const {
    std::lock_guard lock(impl_->mutex);
    std::vector<RecordedRequest> matching;
    std::copy_if(impl_->log.begin(), impl_->log.end(), std::back_inserter(matching),
                 [route](const RecordedRequest& r) { return r.route == route; });
    return matching;
}

// Counts accepted connections, including those whose TLS handshake failed.
int FakeShareService::connection_count() const {
    return impl_->server.connections.load();
}

// --- multipart -----------------------------------------------------------------

std::optional<std::string> multipart_boundary(std::string_view content_type) {
    // Only this exact spelling and spacing is accepted: "multipart/form-data; boundary=abc" gives
    // "abc", while a quoted boundary or a further parameter gives nullopt.
    constexpr std::string_view kPrefix = "multipart/form-data; boundary=";
    if (content_type.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    std::string_view boundary = content_type.substr(kPrefix.size());
    if (boundary.empty() || boundary.find_first_of("; \"") != std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(boundary);
}

namespace {

// The quoted value of `key=` in a Content-Disposition line.
std::optional<std::string> disposition_value(std::string_view line, std::string_view key) {
    // The leading "; " keeps name from matching inside `filename="`, where "name" follows "file"
    // rather than "; ".
    std::string pattern = "; " + std::string(key) + "=\"";
    auto at = line.find(pattern);
    if (at == std::string_view::npos) return std::nullopt;
    auto start = at + pattern.size();
    auto end = line.find('"', start);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(line.substr(start, end - start));
}

}  // namespace

std::optional<std::vector<MultipartPart>> parse_multipart_body(std::string_view body,
                                                               std::string_view boundary) {
    // Each delimiter between parts includes the CRLF that ends the previous part's content, which
    // is therefore not part of that content.
    const std::string opening = "--" + std::string(boundary) + "\r\n";
    const std::string delimiter = "\r\n--" + std::string(boundary);
    if (body.substr(0, opening.size()) != opening) return std::nullopt;
    std::string_view rest = body.substr(opening.size());
    std::vector<MultipartPart> parts;
    while (true) {
        auto head_end = rest.find("\r\n\r\n");
        if (head_end == std::string_view::npos) return std::nullopt;
        MultipartPart part;
        std::string_view head = rest.substr(0, head_end);
        while (!head.empty()) {
            auto eol = head.find("\r\n");
            part.header_lines.emplace_back(head.substr(0, eol));
            head = eol == std::string_view::npos ? std::string_view{} : head.substr(eol + 2);
        }
        rest = rest.substr(head_end + 4);
        bool has_disposition = false;
        for (const auto& line : part.header_lines) {
            constexpr std::string_view kDisposition = "Content-Disposition: form-data";
            constexpr std::string_view kType = "Content-Type: ";
            // rfind with position 0 is a prefix test; a header line other than Content-Disposition
            // or Content-Type fails the whole parse.
            if (line.rfind(kDisposition, 0) == 0) {
                has_disposition = true;
                auto name = disposition_value(line, "name");
                // A disposition without a name fails the parse; filename stays optional.
                if (!name) return std::nullopt;
                part.name = *name;
                part.filename = disposition_value(line, "filename");
            } else if (line.rfind(kType, 0) == 0) {
                part.content_type = line.substr(kType.size());
            } else {
                return std::nullopt;
            }
        }
        if (!has_disposition) return std::nullopt;
        // A part's content runs up to the next CRLF followed by "--" and the boundary, so it may
        // contain CRLFs of its own.
        auto end = rest.find(delimiter);
        if (end == std::string_view::npos) return std::nullopt;
        part.content = std::string(rest.substr(0, end));
        parts.push_back(std::move(part));
        rest = rest.substr(end + delimiter.size());
        // Only "--" and a final CRLF with nothing after it ends the body; trailing bytes or a
        // missing final CRLF give nullopt.
        if (rest == "--\r\n") return parts;
        if (rest.substr(0, 2) != "\r\n") return std::nullopt;
        rest.remove_prefix(2);
    }
}

// --- signatures ----------------------------------------------------------------

std::optional<std::string> decode_base64(std::string_view text) {
    // Only complete 4-character groups are accepted, so unpadded base64 is refused.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out(text.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock keeps the padding's zero bytes.
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') ++padding;
    if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
    // The count drops by the padding: "YQ==" decodes to 3 bytes, minus 2 for padding, leaving 1.
    out.resize(static_cast<std::size_t>(n) - padding);
    return out;
}

bool verify_device_signature(std::string_view public_key_base64, std::string_view signature_base64,
                             std::string_view message) {
    // The key is expected as base64 of a DER SubjectPublicKeyInfo.
    auto key_der = decode_base64(public_key_base64);
    auto signature = decode_base64(signature_base64);
    if (!key_der || !signature) return false;
    const auto* cursor = reinterpret_cast<const unsigned char*>(key_der->data());
    PkeyPtr key(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(key_der->size())));
    // Keys of any type other than EC give false.
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC) return false;
    MdCtxPtr ctx(EVP_MD_CTX_new());
    // The message is hashed with SHA-256; for EC keys EVP_DigestVerify expects a DER-encoded ECDSA
    // signature.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
        return false;
    }
    // A mismatch and a verification error both give false; nothing is thrown.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature->data()),
                            signature->size(),
                            reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

}  // namespace vindara::testing
