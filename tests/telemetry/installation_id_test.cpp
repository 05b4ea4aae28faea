/*
 * Checks the installation-id helpers. SipHasher13 must reproduce reference hashes whether a
 * message is written in one call or a byte at a time. Generated ids must be valid and distinct,
 * both in sequence and across threads, and together must use every character of the alphabet. The
 * file also checks which strings is_valid_installation_id accepts. Through the settings,
 * installation_id_from_settings must replace a missing, empty or control-character id with a new
 * one and save it, and must leave any other stored value as it is without writing.
 */
#include "telemetry/installation_id.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "support/temp_home.h"

namespace vindara {
namespace {

// Reads the bytes as little-endian: the loop starts at index 7 and shifts left, so byte 0 ends up
// lowest; {0x01,0,0,0,0,0,0,0} gives 1.
std::uint64_t from_le(const std::array<unsigned char, 8>& bytes) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[static_cast<std::size_t>(i)];
    return value;
}

// The published SipHash-1-3 vectors: key 00..0f, message 00..(n-1).
TEST(SipHasher13Test, MatchesPublishedVectors) {
    struct Vector {
        std::size_t length;
        std::array<unsigned char, 8> hash;
    };
    const std::vector<Vector> vectors = {
        {0, {0xdc, 0xc4, 0x0f, 0x05, 0x58, 0x01, 0xac, 0xab}},
        {1, {0x93, 0xca, 0x57, 0x7d, 0xf3, 0x9b, 0xf4, 0xc9}},
        {7, {0x40, 0x11, 0xb1, 0x9b, 0x98, 0x7d, 0x92, 0xd3}},
        {8, {0x8e, 0x9a, 0x29, 0x8d, 0x11, 0x95, 0x90, 0x36}},
        {9, {0xe4, 0x3d, 0x06, 0x6c, 0xb3, 0x8e, 0xa4, 0x25}},
        {12, {0xa2, 0xd9, 0xb4, 0x57, 0xb1, 0x84, 0xa3, 0x78}},
        {15, {0x56, 0x99, 0x51, 0x2a, 0x6d, 0xd8, 0x20, 0xd3}},
        {16, {0x66, 0x8b, 0x90, 0x7d, 0x1a, 0xdd, 0x4f, 0xcc}},
        {31, {0xbc, 0xd1, 0x21, 0x8c, 0x1f, 0xdd, 0x70, 0x23}},
        {63, {0xa8, 0xb3, 0xbb, 0xb7, 0x62, 0x90, 0x19, 0x9d}},
    };
    const std::uint64_t key0 = 0x0706050403020100ULL;
    const std::uint64_t key1 = 0x0f0e0d0c0b0a0908ULL;
    // Fills the message with 0, 1, 2, ... 63, so its first n bytes are the message for length n.
    std::array<unsigned char, 64> message{};
    for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<unsigned char>(i);

    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.length);
        SipHasher13 whole(key0, key1);
        whole.write(message.data(), v.length);
        EXPECT_EQ(whole.finish(), from_le(v.hash));

        // Fed a byte at a time, the result must not change.
        SipHasher13 pieces(key0, key1);
        // Byte-sized writes must buffer partial 8-byte words across calls and give the same hash
        // as one write.
        for (std::size_t i = 0; i < v.length; ++i) pieces.write(&message[i], 1);
        EXPECT_EQ(pieces.finish(), from_le(v.hash));
    }
}

// 1000 ids in sequence, then 4 threads of 250 each, all go into one set; the mutex guards both the
// set and the expectations.
TEST(InstallationIdTest, GeneratedIdsAreWellFormedAndDistinctAcrossThreads) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        std::string id = generate_installation_id();
        ASSERT_TRUE(is_valid_installation_id(id)) << id;
        EXPECT_TRUE(seen.insert(id).second) << "repeated id " << id;
    }

    std::mutex mutex;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 250; ++i) {
                std::string id = generate_installation_id();
                std::lock_guard lock(mutex);
                EXPECT_TRUE(is_valid_installation_id(id)) << id;
                EXPECT_TRUE(seen.insert(id).second) << "repeated id " << id;
            }
        });
    }
    for (auto& thread : threads) thread.join();
}

// 200 ids of 32 characters give 6400 characters, and each alphabet character must appear among
// them at least once.
TEST(InstallationIdTest, EveryAlphabetCharacterTurnsUp) {
    std::set<char> used;
    for (int i = 0; i < 200; ++i) {
        for (char c : generate_installation_id()) used.insert(c);
    }
    EXPECT_EQ(used.size(), kInstallationIdAlphabet.size());
}

// Valid means exactly 32 characters, all from the alphabet. The last bad case is 32 bytes long but
// ends in a two-byte UTF-8 character, so the length alone is not enough.
TEST(InstallationIdTest, ValidityCheck) {
    const std::string good(32, 'a');
    EXPECT_TRUE(is_valid_installation_id(good));
    EXPECT_TRUE(is_valid_installation_id("ABCDEFGHIJKLMNOPQRSTUVWXYZabc019"));
    for (const std::string& bad :
         {std::string(), std::string(31, 'a'), std::string(33, 'a'), good.substr(0, 31) + "-",
          good.substr(0, 31) + "_", good.substr(0, 31) + "\n", good.substr(0, 30) + "\xc3\xa9"}) {
        EXPECT_FALSE(is_valid_installation_id(bad)) << bad;
    }
}

// Keeps each test's settings file under a temporary home; file_text reads the raw file so a test
// can confirm the id reached disk.
class InstallationIdSettingsTest : public ::testing::Test {
  protected:
    AppSettings open() { return open_settings_suite("installation-id-test", path()); }
    std::filesystem::path path() const { return home_.config_home() / "vindara" / "ids.json"; }
    std::string file_text() const {
        std::ifstream in(path());
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    testing::TempHome home_;
};

// Each bad stored value, including a missing key (removed and saved first), is replaced by a valid
// id. The new id is stored, written to the file, and returned unchanged on a second call.
TEST_F(InstallationIdSettingsTest, MissingEmptyOrControlCharacterIdIsReplacedAndSaved) {
    const std::vector<std::optional<std::string>> stored = {
        std::nullopt,
        std::string(),
        std::string(32, 'a') + "\r\nX-Other: 1",
        std::string("line\nbreak"),
        std::string("tab\tinside"),
        std::string("del\x7f"),
        std::string("nul") + std::string(1, '\0') + "byte",
        std::string("\x1b[31mred"),
        std::string(300, 'a') + "\x01",
    };
    for (const auto& value : stored) {
        SCOPED_TRACE(value.value_or("<missing>"));
        AppSettings settings = open();
        if (value) {
            settings_set_string(settings, kInstallationIdKey, *value);
        } else {
            settings_remove(settings, kInstallationIdKey);
            settings_save(settings);
        }
        const std::string id = installation_id_from_settings(settings);
        EXPECT_TRUE(is_valid_installation_id(id));
        EXPECT_EQ(settings_get_string(settings, kInstallationIdKey), id);
        EXPECT_NE(file_text().find(id), std::string::npos);
        EXPECT_EQ(installation_id_from_settings(settings), id);
    }
}

// Any other value comes back unchanged, and the unchanged revision shows the settings were not
// written.
TEST_F(InstallationIdSettingsTest, AnyOtherStoredIdIsKeptWhateverItsLengthOrCharacters) {
    // A hand-edited id the generator would never make is still the user's.
    const std::vector<std::string> stored = {
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabc019",
        "short",
        std::string(31, 'a') + "-",
        "my-own_id.2024:~!",
        "x",
        " ",
        "two words",
        " padded ",
        "caf\xc3\xa9",
        "\xd0\xb8\xd0\xb4 \xe2\x84\x96 7",
        "quote\"and\\backslash",
        std::string(129, 'z'),
        std::string(4096, 'q'),
    };
    for (const std::string& id : stored) {
        SCOPED_TRACE(id);
        AppSettings settings = open();
        settings_set_string(settings, kInstallationIdKey, id);
        const auto revision = settings.current_revision();
        EXPECT_EQ(installation_id_from_settings(settings), id);
        EXPECT_EQ(settings.current_revision(), revision);
    }
}

}  // namespace
}  // namespace vindara
