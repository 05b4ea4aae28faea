/*
 * Makes installation ids and upload keys by drawing each of the 32 characters from its own keyed
 * SipHash-1-3 over a process-wide counter and the nanoseconds within the current second. Keys come
 * per thread from getrandom, falling back to std::random_device. SipHasher13 gathers written bytes
 * into little-endian 8-byte blocks and compresses each with one round, and finish runs the closing
 * rounds on a copy of the state.
 */
#include "telemetry/installation_id.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <random>

namespace vindara {
namespace {

void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
}

// getrandom may fill less than asked, so the loop keeps going. On an error or a zero return it
// stops, and both keys are then redrawn from std::random_device, each from two draws combined.
std::array<std::uint64_t, 2> random_keys() {
    std::array<std::uint64_t, 2> keys{};
    auto* bytes = reinterpret_cast<unsigned char*>(keys.data());
    std::size_t filled = 0;
    while (filled < sizeof keys) {
        ssize_t n = ::getrandom(bytes + filled, sizeof keys - filled, 0);
        if (n <= 0) break;
        filled += static_cast<std::size_t>(n);
    }
    if (filled < sizeof keys) {
        std::random_device device;
        for (auto& key : keys) key = (std::uint64_t{device()} << 32) ^ device();
    }
    return keys;
}

// Each thread seeds its keys once; every hasher then takes the current key
// and moves the first half on, so no two hashers of a thread share a key.
SipHasher13 next_keyed_hasher() {
    thread_local std::array<std::uint64_t, 2> keys = random_keys();
    SipHasher13 hasher(keys[0], keys[1]);
    ++keys[0];
    return hasher;
}

// Shared by all threads; relaxed order is enough, since only the distinctness of the fetched
// values matters.
std::atomic<std::uint64_t> id_counter{0};

void append_le(SipHasher13& hasher, std::uint64_t value, std::size_t bytes) {
    std::array<unsigned char, 8> out{};
    for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
    hasher.write(out.data(), bytes);
}

std::uint32_t subsecond_nanos() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0) return 0;
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    return static_cast<std::uint32_t>(nanos % 1'000'000'000);
}

}  // namespace

SipHasher13::SipHasher13(std::uint64_t key0, std::uint64_t key1)
    : v0_(key0 ^ 0x736f6d6570736575ULL),
      v1_(key1 ^ 0x646f72616e646f6dULL),
      v2_(key0 ^ 0x6c7967656e657261ULL),
      v3_(key1 ^ 0x7465646279746573ULL) {}

void SipHasher13::compress(std::uint64_t block) {
    v3_ ^= block;
    sip_round(v0_, v1_, v2_, v3_);
    v0_ ^= block;
}

// Bytes fill tail_ from its low end, and every eight make a block: the 12 bytes of one id
// character compress one block and leave four in tail_, with length_ at 12.
void SipHasher13::write(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    length_ += size;
    for (std::size_t i = 0; i < size; ++i) {
        tail_ |= std::uint64_t{bytes[i]} << (8 * tail_size_);
        if (++tail_size_ == 8) {
            compress(tail_);
            tail_ = 0;
            tail_size_ = 0;
        }
    }
}

// Works on copies, so finish leaves the hasher as it was. The last block holds the leftover bytes
// with the length modulo 256 in its top byte: after 12 bytes, last is tail_ | 12 << 56.
std::uint64_t SipHasher13::finish() const {
    std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
    const std::uint64_t last = tail_ | (std::uint64_t{length_ & 0xFF} << 56);
    v3 ^= last;
    sip_round(v0, v1, v2, v3);
    v0 ^= last;
    v2 ^= 0xFF;
    for (int i = 0; i < 3; ++i) sip_round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

std::string generate_installation_id() {
    std::string id;
    id.reserve(kInstallationIdLength);
    for (std::size_t i = 0; i < kInstallationIdLength; ++i) {
        // Each character gets a fresh key and a fresh counter value. A low byte of 200 picks index
        // 200 % 62 = 14, the letter O.
        SipHasher13 hasher = next_keyed_hasher();
        append_le(hasher, id_counter.fetch_add(1, std::memory_order_relaxed), 8);
        append_le(hasher, subsecond_nanos(), 4);
        // Only the low byte counts, so the first eight letters come up a
        // little more often (256 is not a multiple of 62).
        id += kInstallationIdAlphabet[(hasher.finish() & 0xFF) % kInstallationIdAlphabet.size()];
    }
    return id;
}

bool is_valid_installation_id(std::string_view id) {
    return id.size() == kInstallationIdLength && std::all_of(id.begin(), id.end(), [](char c) {
               return kInstallationIdAlphabet.find(c) != std::string_view::npos;
           });
}

bool can_send_installation_id(std::string_view id) {
    return !id.empty() && std::none_of(id.begin(), id.end(), [](char ch) {
        // The cast comes first because a plain char above 0x7F may be negative and would then read
        // as a control character, which would refuse UTF-8 text.
        const auto c = static_cast<unsigned char>(ch);
        return c < 0x20 || c == 0x7F;
    });
}

std::string installation_id_from_settings(const AppSettings& settings) {
    if (auto stored = settings_get_string(settings, kInstallationIdKey);
        stored && can_send_installation_id(*stored)) {
        return *stored;
    }
    std::string id = generate_installation_id();
    settings_set_string(settings, kInstallationIdKey, id);
    return id;
}

}  // namespace vindara
