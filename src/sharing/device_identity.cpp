#include "sharing/device_identity.h"

#include <glib.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "sharing/share_client.h"
#include "telemetry/http_request.h"
#include "utilities/glib_ptr.h"
#include "utilities/library_functions.h"
#include "utilities/text.h"

namespace vindara {
namespace {

// libcrypto is loaded by the first proof, not with the program: its
// relocations alone are some 400 KiB of the idle agent's memory, for
// uploads that most runs never make.
constexpr const char* kCryptoLibrary = "libcrypto.so.3";

struct CryptoApi {
    decltype(&::EVP_PKEY_Q_keygen) pkey_keygen = nullptr;
    decltype(&::EVP_PKEY_free) pkey_free = nullptr;
    decltype(&::EVP_PKEY_get_octet_string_param) pkey_get_octet_string_param = nullptr;
    decltype(&::EVP_MD_CTX_new) md_ctx_new = nullptr;
    decltype(&::EVP_MD_CTX_free) md_ctx_free = nullptr;
    decltype(&::EVP_DigestSignInit) digest_sign_init = nullptr;
    decltype(&::EVP_DigestSign) digest_sign = nullptr;
    decltype(&::EVP_sha256) sha256 = nullptr;
};

std::optional<CryptoApi> load_crypto() {
    // Kept open for the life of the process: the key made from it lives
    // until the end. Why it could not be loaded is not told: no proof then.
    std::string problem;
    void* library = open_library(kCryptoLibrary, problem);
    if (library == nullptr) return std::nullopt;
    CryptoApi api;
    const bool complete =
        find_library_function(library, "EVP_PKEY_Q_keygen", api.pkey_keygen) &&
        find_library_function(library, "EVP_PKEY_free", api.pkey_free) &&
        find_library_function(library, "EVP_PKEY_get_octet_string_param",
                              api.pkey_get_octet_string_param) &&
        find_library_function(library, "EVP_MD_CTX_new", api.md_ctx_new) &&
        find_library_function(library, "EVP_MD_CTX_free", api.md_ctx_free) &&
        find_library_function(library, "EVP_DigestSignInit", api.digest_sign_init) &&
        find_library_function(library, "EVP_DigestSign", api.digest_sign) &&
        find_library_function(library, "EVP_sha256", api.sha256);
    if (!complete) return std::nullopt;
    return api;
}

// None when the library or one of its functions is missing: no proof then.
const CryptoApi* crypto() {
    static std::once_flag once;
    static std::optional<CryptoApi> loaded;
    std::call_once(once, [] { loaded = load_crypto(); });
    return loaded ? &*loaded : nullptr;
}

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { crypto()->pkey_free(key); }
};
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { crypto()->md_ctx_free(ctx); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

// SubjectPublicKeyInfo up to the point: id-ecPublicKey on prime256v1, then the
// BIT STRING header of a 65-byte uncompressed point.
constexpr std::array<unsigned char, 26> kSpkiHeader = {
    0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01,
    0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
constexpr std::size_t kUncompressedPointBytes = 65;

// OpenSSL draws the key from the system random source.
PkeyPtr generate_device_key() {
    const CryptoApi* api = crypto();
    if (api == nullptr) return nullptr;
    // What EVP_EC_gen("P-256") expands to; the curve goes through the
    // variable arguments as a char pointer.
    static char curve[] = "P-256";
    return PkeyPtr(api->pkey_keygen(nullptr, nullptr, "EC", curve));
}

// Made once, on first use, and read-only afterwards; a failure is not
// retried, so the rest of the run uploads without proof.
const EVP_PKEY* device_key() {
    static std::once_flag once;
    static PkeyPtr key;
    std::call_once(once, [] { key = generate_device_key(); });
    return key.get();
}

std::string challenge_body(std::string_view installation_id) {
    // Escaping only matters for ids that are not well formed; a real id is
    // letters and digits and comes out exactly as written.
    nlohmann::json body = {{"installationId", std::string(installation_id)}};
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string encode_base64(std::string_view bytes) {
    const auto encoded = GCharPtr::adopt(
        g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()));
    return encoded.text();
}

std::string device_message(std::string_view installation_id, std::string_view nonce,
                           std::string_view idempotency_key) {
    std::string message = "vindara-device-v1\n";
    message.append(installation_id).append("\n");
    message.append(nonce).append("\n");
    message.append(idempotency_key).append("\n");
    return message;
}

std::optional<std::string> sign_device_message(std::string_view installation_id,
                                               std::string_view nonce,
                                               std::string_view idempotency_key) {
    const std::string message = device_message(installation_id, nonce, idempotency_key);
    const EVP_PKEY* key = device_key();
    if (key == nullptr) return std::nullopt;
    const CryptoApi& api = *crypto();
    MdCtxPtr ctx(api.md_ctx_new());
    // Signing only reads the key; the context keeps its own per-call state.
    if (!ctx || api.digest_sign_init(ctx.get(), nullptr, api.sha256(), nullptr,
                                     const_cast<EVP_PKEY*>(key)) != 1) {
        return std::nullopt;
    }
    std::size_t size = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(message.data());
    if (api.digest_sign(ctx.get(), nullptr, &size, data, message.size()) != 1) return std::nullopt;
    std::string signature(size, '\0');
    if (api.digest_sign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, data,
                        message.size()) != 1) {
        return std::nullopt;
    }
    signature.resize(size);
    return encode_base64(signature);
}

std::optional<std::string> device_public_key_base64() {
    const EVP_PKEY* key = device_key();
    if (key == nullptr) return std::nullopt;
    std::array<unsigned char, kUncompressedPointBytes> point{};
    std::size_t size = 0;
    if (crypto()->pkey_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point.data(),
                                              point.size(), &size) != 1 ||
        size != point.size() || point[0] != 0x04) {
        return std::nullopt;
    }
    std::string der(kSpkiHeader.begin(), kSpkiHeader.end());
    der.append(point.begin(), point.end());
    return encode_base64(der);
}

std::optional<DeviceProof> request_device_challenge(std::string_view api_base_url,
                                                    std::string_view installation_id,
                                                    std::string_view idempotency_key,
                                                    std::chrono::milliseconds timeout) {
    const HttpRequest request =
        build_http_request("POST", std::string(api_base_url) + "/api/v1/devices/challenge",
                           {{"Content-Type", "application/json"}}, challenge_body(installation_id));
    const HttpResult result = send_http_request(request, timeout);
    const auto* response = std::get_if<HttpResponse>(&result);
    if (response == nullptr || response->status != 201) return std::nullopt;

    auto answer = read_answer_strings(utf8_lossy(response->body), {"nonce"});
    if (!answer) return std::nullopt;
    const auto found = answer->find("nonce");
    if (found == answer->end()) return std::nullopt;
    std::string nonce = std::move(found->second);
    // The nonce is one line of the signed message and one value of the upload
    // form: a line break or other control byte in it could forge either.
    if (std::any_of(nonce.begin(), nonce.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
        return std::nullopt;
    auto signature = sign_device_message(installation_id, nonce, idempotency_key);
    if (!signature) return std::nullopt;
    auto public_key = device_public_key_base64();
    if (!public_key) return std::nullopt;
    return DeviceProof{std::move(nonce), std::move(*signature), std::move(*public_key)};
}

std::optional<DeviceProof> ChallengeProver::prove(std::string_view installation_id,
                                                  std::string_view idempotency_key) {
    return request_device_challenge(api_base_url_, installation_id, idempotency_key);
}

}  // namespace vindara
