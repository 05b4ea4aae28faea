#pragma once
// The device proof sent with each share upload attempt: a one-time nonce from
// the share service, signed with an ECDSA P-256 key made in memory once per
// process. The key is never stored, printed or sent anywhere but as its public
// half. Every step is best effort: any failure means no proof, silently.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vindara {

inline constexpr std::chrono::milliseconds kDeviceChallengeTimeout{15'000};

struct DeviceProof {
    std::string nonce;
    std::string signature;   // base64 of the DER ECDSA-SHA256 signature
    std::string public_key;  // base64 of the SubjectPublicKeyInfo DER (91 bytes)
    bool operator==(const DeviceProof&) const = default;
};

// Makes the proof of one upload attempt.
class DeviceProver {
  public:
    virtual ~DeviceProver() = default;
    virtual std::optional<DeviceProof> prove(std::string_view installation_id,
                                             std::string_view idempotency_key) = 0;
};

// The prover that asks the share service for a challenge.
class ChallengeProver final : public DeviceProver {
  public:
    explicit ChallengeProver(std::string api_base_url) : api_base_url_(std::move(api_base_url)) {}
    std::optional<DeviceProof> prove(std::string_view installation_id,
                                     std::string_view idempotency_key) override;

  private:
    std::string api_base_url_;
};

// Asks for a nonce (201 with a "nonce" string, nothing else counts) and signs
// it together with the installation id and the idempotency key.
std::optional<DeviceProof> request_device_challenge(
    std::string_view api_base_url, std::string_view installation_id,
    std::string_view idempotency_key, std::chrono::milliseconds timeout = kDeviceChallengeTimeout);

// "vindara-device-v1", the id, the nonce and the key, each ended by a line feed.
std::string device_message(std::string_view installation_id, std::string_view nonce,
                           std::string_view idempotency_key);

std::optional<std::string> sign_device_message(std::string_view installation_id,
                                               std::string_view nonce,
                                               std::string_view idempotency_key);

std::optional<std::string> device_public_key_base64();

// Standard base64 with "=" padding.
std::string encode_base64(std::string_view bytes);

}  // namespace vindara
