#include "sharing/device_identity.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "sharing/share_client.h"
#include "telemetry/http_request.h"
#include "utilities/text.h"

namespace vindara {
namespace {

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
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
    return PkeyPtr(EVP_EC_gen("P-256"));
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
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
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
    MdCtxPtr ctx(EVP_MD_CTX_new());
    // Signing only reads the key; the context keeps its own per-call state.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr,
                                   const_cast<EVP_PKEY*>(key)) != 1) {
        return std::nullopt;
    }
    std::size_t size = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(message.data());
    if (EVP_DigestSign(ctx.get(), nullptr, &size, data, message.size()) != 1) return std::nullopt;
    std::string signature(size, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, data,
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
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point.data(),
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
