#pragma once
// The installation id: 32 letters and digits naming this installation towards
// the share service, kept in the settings under "installationId". The same
// generator makes the idempotency key of each share upload. Quick and hard to
// guess, but not meant for secrets.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "settings/app_settings.h"

namespace vindara {

inline constexpr std::string_view kInstallationIdAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
inline constexpr std::size_t kInstallationIdLength = 32;
inline constexpr std::string_view kInstallationIdKey = "installationId";

// Thread-safe; callable from any thread.
std::string generate_installation_id();

// True for exactly 32 characters of the alphabet: what the generator makes.
bool is_valid_installation_id(std::string_view id);

// Whether a stored id is used as it is: any text but the empty one, unless
// it holds a control character (0x00-0x1F or 0x7F), which would end a
// request header or a line of the signed device message early.
bool can_send_installation_id(std::string_view id);

// The stored id, kept whatever its length or characters when it can be sent
// (a user may have set it by hand); a new one stored (and saved) in its place
// when the key is missing or its value cannot be sent.
std::string installation_id_from_settings(const AppSettings& settings);

// SipHash-1-3 with a 128-bit key given as two little-endian halves.
class SipHasher13 {
  public:
    SipHasher13(std::uint64_t key0, std::uint64_t key1);
    void write(const void* data, std::size_t size);
    std::uint64_t finish() const;

  private:
    void compress(std::uint64_t block);

    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;  // bytes not yet making a whole block
    std::size_t tail_size_ = 0;
    std::size_t length_ = 0;
};

}  // namespace vindara
