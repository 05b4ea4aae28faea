/*
 * Tests the per-process device key and what is built from it. The public key must come back as
 * base64 DER of a fixed shape, and signatures over the newline-separated device message must
 * verify under it while differing from call to call. Each forked process must hold its own key.
 * Turning a challenge answer into a signed proof must succeed only for a 201 whose top-level nonce
 * is a plain string. Signatures are checked with verify_device_signature from the test support,
 * and challenge answers are scripted through a FakeShareService.
 */
#include "sharing/device_identity.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/fake_share_service.h"
#include "telemetry/http_request.h"

namespace vindara {
namespace {

using testing::decode_base64;
using testing::FakeShareService;
using testing::ScriptedReply;
using testing::ShareRoute;
using testing::verify_device_signature;

// Fixed 26-byte prefix that the decoded public key must start with, compared byte for byte; the
// key must also have 0x04 at offset 26, which leaves 64 bytes after it in a 91-byte key.
constexpr unsigned char kSpkiHeader[26] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48,
                                           0xCE, 0x3D, 0x02, 0x01, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                           0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};

TEST(DeviceIdentityTest, SignatureVerifiesOverTheDeviceMessageWithTheOneProcessKey) {
    auto key = device_public_key_base64();
    ASSERT_TRUE(key.has_value());
    auto der = decode_base64(*key);
    ASSERT_TRUE(der.has_value());
    // 91 bytes in all: the 26-byte prefix, the single 0x04 byte and 64 bytes after it.
    ASSERT_EQ(der->size(), 91u);
    EXPECT_EQ(der->substr(0, 26), std::string(reinterpret_cast<const char*>(kSpkiHeader), 26));
    EXPECT_EQ(static_cast<unsigned char>((*der)[26]), 0x04);

    // The message is a version tag, then installation id, nonce and idempotency key, each ending
    // in a newline, so the text itself fixes the order of the fields.
    const std::string message = "vindara-device-v1\nINSTALL\nNONCE\nIDEMPOTENCY\n";
    EXPECT_EQ(device_message("INSTALL", "NONCE", "IDEMPOTENCY"), message);

    auto first = sign_device_message("INSTALL", "NONCE", "IDEMPOTENCY");
    auto second = sign_device_message("INSTALL", "NONCE", "IDEMPOTENCY");
    ASSERT_TRUE(first && second);
    // A fresh random value per signature; both hold under the same key.
    EXPECT_NE(*first, *second);
    // Only an upper bound on the decoded length is checked, not an exact size.
    EXPECT_LE(decode_base64(*first)->size(), 72u);
    EXPECT_TRUE(verify_device_signature(*key, *first, message));
    EXPECT_TRUE(verify_device_signature(*key, *second, message));
    // A second call returns the same key, so one key serves every signature in this process.
    EXPECT_EQ(device_public_key_base64(), key);

    // Any other message, including one with a line moved, does not verify.
    EXPECT_FALSE(verify_device_signature(*key, *first, message.substr(0, message.size() - 1)));
    // Putting the idempotency key inside the nonce argument gives text with one extra empty line
    // at the end ("...IDEMPOTENCY\n\n"), so fields cannot be shifted between positions without the
    // signature failing.
    EXPECT_FALSE(
        verify_device_signature(*key, *first, device_message("INSTALL", "NONCE\nIDEMPOTENCY", "")));
}

TEST(DeviceIdentityTest, Base64IsTheStandardAlphabetWithPadding) {
    const struct {
        std::string_view bytes;
        std::string_view text;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foobar", "Zm9vYmFy"},
        {std::string_view("\0\xfb\xff\x3e", 4), "APv/Pg=="},
    };
    // The cases pin the padding: one byte gives two '=' signs, two bytes give one, three bytes
    // give none. The last case feeds a NUL and high bytes, and its text shows the '/' of the
    // standard alphabet.
    for (const auto& c : cases) EXPECT_EQ(encode_base64(c.bytes), c.text) << c.text;
    // Long input stays on one line.
    EXPECT_EQ(encode_base64(std::string(300, 'a')).find('\n'), std::string::npos);
}

// Forks a child that writes its own device public key, or "none" when it has none, into a pipe.
// The child exits 0 only if the whole key was written. The parent reads until end of file, reaps
// the child and checks that it exited normally with status 0.
std::string public_key_of_child_process() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    // In the child, _exit ends the process without running atexit handlers or destructors
    // inherited from the parent's test state.
    if (pid == 0) {
        ::close(fds[0]);
        std::string key = device_public_key_base64().value_or("none");
        ssize_t written = ::write(fds[1], key.data(), key.size());
        ::_exit(written == static_cast<ssize_t>(key.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    // The parent's write end is closed just before this, so read returns 0 once the child exits
    // instead of blocking forever.
    std::string key;
    // A 91-byte key is 124 base64 characters, but the read loop appends chunks, so any length
    // fits.
    char buffer[256];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) key.append(buffer, std::size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Fails the test if the child crashed, or if it could not write the whole key.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return key;
}

TEST(DeviceIdentityTest, EveryProcessMakesItsOwnKey) {
    // Forked before this process makes its key, so each child makes one.
    const std::string first = public_key_of_child_process();
    const std::string second = public_key_of_child_process();
    EXPECT_NE(first, "none");
    // Both children and the parent must all hold different keys.
    EXPECT_NE(first, second);
    EXPECT_NE(device_public_key_base64().value_or(""), first);
}

TEST(DeviceIdentityTest, ChallengeGivesAProofOnlyFor201WithANonce) {
    http_global_init();
    FakeShareService service;
    struct Case {
        std::string what;
        ScriptedReply reply;
        std::optional<std::string> nonce;
    };
    // Only a 201 whose top-level nonce is a string free of CR, LF, tab and DEL yields a proof; an
    // escaped \n counts as a line break once decoded. An empty nonce is still accepted, and
    // spacing or pretty printing around members does not matter.
    const std::vector<Case> cases = {
        {"201 with nonce", ScriptedReply::answer(201, R"({"nonce":"n-1"})"), "n-1"},
        {"201 with empty nonce", ScriptedReply::answer(201, R"({"nonce":""})"), ""},
        // A nonce must not break a line of the signed message or of the form.
        {"201 with a line break in the nonce",
         ScriptedReply::answer(201, "{\"nonce\":\"n\r\n--b\"}"), std::nullopt},
        {"201 with a tab in the nonce", ScriptedReply::answer(201, "{\"nonce\":\"n\tx\"}"),
         std::nullopt},
        {"201 with DEL in the nonce", ScriptedReply::answer(201, "{\"nonce\":\"n\x7f\"}"),
         std::nullopt},
        {"200 with nonce", ScriptedReply::answer(200, R"({"nonce":"n-2"})"), std::nullopt},
        {"201 with spaced nonce", ScriptedReply::answer(201, R"({"nonce": "n-3"})"), "n-3"},
        {"201 with a pretty-printed answer",
         ScriptedReply::answer(201, "{\n  \"expiresIn\": 60,\n  \"nonce\": \"n-5\"\n}\n"), "n-5"},
        {"201 with a nested decoy only",
         ScriptedReply::answer(201, R"({"challenge":{"nonce":"n-6"}})"), std::nullopt},
        {"201 with a number", ScriptedReply::answer(201, R"({"nonce":7})"), std::nullopt},
        {"201 with an escaped line break in the nonce",
         ScriptedReply::answer(201, R"({"nonce":"n\nx"})"), std::nullopt},
        {"201 with truncated JSON", ScriptedReply::answer(201, R"({"nonce":"n-7")"), std::nullopt},
        {"201 without nonce", ScriptedReply::answer(201, R"({"other":"x"})"), std::nullopt},
        {"404", ScriptedReply::answer(404, R"({"nonce":"n-4"})"), std::nullopt},
        {"closed connection", ScriptedReply::closed_connection(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case replaces the scripted reply, then asks for one challenge with installation id
        // ID1 and idempotency key KEY1.
        service.script(ShareRoute::Challenge, c.reply);
        auto proof = request_device_challenge(service.base_url(), "ID1", "KEY1");
        // A proof must exist exactly when the case expects a nonce; cases without one have nothing
        // more to check.
        ASSERT_EQ(proof.has_value(), c.nonce.has_value());
        if (!proof) continue;
        EXPECT_EQ(proof->nonce, *c.nonce);
        EXPECT_EQ(proof->public_key, device_public_key_base64());
        // The proof signs the same text that device_message would build from ID1, the nonce and
        // KEY1.
        EXPECT_TRUE(verify_device_signature(proof->public_key, proof->signature,
                                            "vindara-device-v1\nID1\n" + *c.nonce + "\nKEY1\n"));
    }

    auto seen = service.requests(ShareRoute::Challenge);
    // Every case, the closed connection included, reached the service once, so the count of
    // recorded requests equals the count of cases.
    ASSERT_EQ(seen.size(), cases.size());
    const auto& request = seen[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.raw_path, "/api/v1/devices/challenge");
    EXPECT_EQ(request.body, R"({"installationId":"ID1"})");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    // The challenge carries only a JSON body and its content type; the installation and platform
    // headers that uploads send are absent.
    EXPECT_FALSE(request.header("X-Platform").has_value());
    EXPECT_FALSE(request.header("X-Installation-Id").has_value());
}

}  // namespace
}  // namespace vindara
