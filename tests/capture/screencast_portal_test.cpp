/*
 * Checks the client side of the screen-cast portal exchange in two layers. Pure helpers are fed
 * GVariant text: choosing a cursor mode, building SelectSources options, reading a Response signal
 * and reading Start results. Then the whole handshake runs on its own thread against a scripted
 * fake portal on a test bus. spawn_portal_handshake hands back a reply receiver and a close
 * sender. The tests wait on the reply, then check the recorded calls. Sending on or dropping the
 * close sender must close the session only after a successful handshake.
 */
#include "capture/screencast_portal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "capture/portal_capture.h"
#include "support/fake_portal.h"
#include "support/temp_home.h"
#include "support/test_bus.h"

namespace vindara {
namespace {

using ::testing::ElementsAre;
using testing::FakePortal;
using testing::FakePortalCall;
using testing::FakePortalScript;
using ::testing::Pair;
using testing::TempHome;
using testing::TestBus;

using Kind = PortalFailure::Kind;

// Upper bound on each wait for a handshake reply. When it passes, wait_portal_reply returns a
// Message failure (see PortalWait below), so a hang shows up as a failed case.
constexpr std::chrono::seconds kReplyWait{10};

// Parses GVariant text format. A parse error records a test failure with the parser's message, and
// the adopted pointer is then null.
GVariantPtr parse(const char* text) {
    GErrorHolder error;
    GVariant* value = g_variant_parse(nullptr, text, nullptr, nullptr, error.out());
    EXPECT_NE(value, nullptr) << text << ": " << error.message();
    return GVariantPtr::adopt(value);
}

// Option names in the order the call sent them, so ElementsAre checks both which options were sent
// and their order.
std::vector<std::string> keys_of(const FakePortalCall& call) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : call.options) keys.push_back(key);
    return keys;
}

// Printed value of the first option with this key. A missing key gives "<absent>", which compares
// unequal to any expected value instead of failing some other way.
std::string option(const FakePortalCall& call, const std::string& key) {
    for (const auto& [name, value] : call.options) {
        if (name == key) return value;
    }
    return "<absent>";
}

// ---- Pieces of the exchange ----------------------------------------------------

TEST(PortalCursorMode, MetadataWhenOfferedElseHidden) {
    // Pairs of offered cursor-mode bitmask and expected choice. Every mask with bit 4 set (7, 4,
    // 5) gives 4. Masks without it, including 2 alone, 0 and no answer at all, give 1.
    const std::vector<std::pair<std::optional<std::uint32_t>, std::uint32_t>> cases = {
        {7, 4}, {4, 4}, {5, 4}, {3, 1}, {1, 1}, {2, 1}, {0, 1}, {std::nullopt, 1}};
    for (const auto& [available, expected] : cases) {
        // 99 labels the case with no offered modes in the failure output.
        EXPECT_EQ(choose_cursor_mode(available), expected) << available.value_or(99);
    }
}

TEST(PortalSelectSources, OptionsInOrderWithTheTokenOnlyWhenStored) {
    // The second argument picks the source type: false gives types 1 here, true gives types 2
    // below.
    GVariantPtr plain = build_select_sources_options("vndra_x", false, 4, std::nullopt);
    GCharPtr text = GCharPtr::adopt(g_variant_print(plain.get(), TRUE));
    // Printing with type annotations compares key order and value types exactly. restore_token
    // appears only when a token is passed, and it sits just before persist_mode.
    EXPECT_STREQ(text.get(),
                 "{'handle_token': <'vndra_x'>, 'types': <uint32 1>, 'multiple': <false>, "
                 "'cursor_mode': <uint32 4>, 'persist_mode': <uint32 1>}");

    GVariantPtr with_token = build_select_sources_options("vndra_y", true, 1, "old-token");
    text = GCharPtr::adopt(g_variant_print(with_token.get(), TRUE));
    EXPECT_STREQ(text.get(),
                 "{'handle_token': <'vndra_y'>, 'types': <uint32 2>, 'multiple': <false>, "
                 "'cursor_mode': <uint32 1>, 'restore_token': <'old-token'>, "
                 "'persist_mode': <uint32 1>}");
}

TEST(PortalResponse, ZeroGivesResultsOneCancelsEverythingElseFails) {
    // Code 0 with a dictionary yields that results dictionary itself, here with its one entry.
    auto ok = read_portal_response(parse("(uint32 0, {'a': <1>})").get());
    ASSERT_TRUE(ok);
    EXPECT_EQ(g_variant_n_children(ok->get()), 1u);

    struct Case {
        const char* body;
        Kind kind;
    };
    // Only code 1 counts as a cancel. Other codes, a body of the wrong shape, non-dictionary
    // results and a signed code are all Message failures.
    for (const Case& c :
         {Case{"(uint32 1, @a{sv} {})", Kind::Cancelled},
          Case{"(uint32 2, @a{sv} {})", Kind::Message},
          Case{"(uint32 7, @a{sv} {})", Kind::Message}, Case{"('oops',)", Kind::Message},
          Case{"(uint32 0, 'not a dictionary')", Kind::Message},
          Case{"(int32 0, @a{sv} {})", Kind::Message}}) {
        auto result = read_portal_response(parse(c.body).get());
        ASSERT_FALSE(result) << c.body;
        EXPECT_EQ(result.error().kind, c.kind) << c.body;
    }
    // A missing body fails as well.
    EXPECT_FALSE(read_portal_response(nullptr));
}

TEST(PortalStartResults, TakeTheFirstStream) {
    struct Case {
        const char* results;
        std::optional<ScreencastStream> stream;
        Kind failure = Kind::Message;
    };
    // The first of several streams is taken. A missing size gives 0 x 0, and a negative width
    // becomes 0. source_type 1 gives false in the last field, while 2 and 6 give true. An empty
    // stream list is a cancel. The remaining bad shapes fall back to the Case default, Message.
    const std::vector<Case> cases = {
        {"{'streams': <[(uint32 57, {'size': <(1920, 1080)>, 'source_type': <uint32 1>}),"
         " (uint32 58, {'size': <(800, 600)>, 'source_type': <uint32 2>})]>,"
         " 'restore_token': <'tok'>}",
         ScreencastStream{"tok", 57, 1920, 1080, false}},
        {"{'streams': <[(uint32 9, {'source_type': <uint32 2>})]>}",
         ScreencastStream{std::nullopt, 9, 0, 0, true}},
        {"{'streams': <[(uint32 9, {'size': <(-5, 1080)>, 'source_type': <uint32 6>})]>}",
         ScreencastStream{std::nullopt, 9, 0, 1080, true}},
        {"{'streams': <@a(ua{sv}) []>, 'restore_token': <'tok'>}", std::nullopt, Kind::Cancelled},
        {"@a{sv} {}", std::nullopt},
        {"{'streams': <'no'>}", std::nullopt},
        {"{'streams': <[(uint32 9, {'size': <(1, 2, 3)>})]>}", std::nullopt},
        {"{'streams': <[(uint32 9, {'source_type': <'monitor'>})]>}", std::nullopt},
        {"{'streams': <[(uint32 9, @a{sv} {})]>, 'restore_token': <uint32 5>}", std::nullopt},
    };
    for (const Case& c : cases) {
        auto result = read_start_results(parse(c.results).get());
        if (c.stream) {
            // gtest evaluates the streamed error only when the assertion fails, so a held value is
            // never asked for its error.
            ASSERT_TRUE(result) << c.results << ": " << result.error().message;
            EXPECT_EQ(*result, *c.stream) << c.results;
        } else {
            ASSERT_FALSE(result) << c.results;
            EXPECT_EQ(result.error().kind, c.failure) << c.results;
        }
    }
}

// ---- The handshake against the fake portal ---------------------------------------

class PortalHandshakeTest : public ::testing::Test {
  protected:
    // The fake portal must be registered on the bus before the handshake thread starts, or its
    // first call finds nobody. handshake_ is kept after its reply is moved out, so the close
    // sender stays alive.
    PortalReply run(FakePortalScript script, ScreencastRequest request = {}) {
        portal_.emplace(bus_, std::move(script));
        handshake_ = spawn_portal_handshake(std::move(request));
        return wait_portal_reply(std::move(handshake_.reply), kReplyWait);
    }
    // Property reads and the fake's dialog_shown marker are filtered out, leaving only the
    // handshake's own method calls.
    std::vector<std::string> methods() const {
        std::vector<std::string> names;
        for (const auto& call : portal_->calls()) {
            if (call.method != "Get" && call.method != "dialog_shown") names.push_back(call.method);
        }
        return names;
    }

    TempHome home_;
    // There is one bus per process, so every case in a test shares it.
    TestBus bus_;
    std::optional<FakePortal> portal_;
    // Still holds the close sender after run returns. Sending on it or resetting it tells the
    // thread to close the portal session.
    PortalHandshake handshake_;
};

TEST_F(PortalHandshakeTest, SuccessReportsTheStreamAndClosesTheSessionOnTheSignal) {
    FakePortalScript script;
    script.node_id = 77;
    script.width = 1280;
    script.height = 720;
    PortalReply reply = run(script);
    ASSERT_TRUE(std::holds_alternative<ScreencastStream>(reply))
        << std::get<PortalFailure>(reply).message;
    // The fake hands out exactly one restore token, and the reply must carry it back.
    ASSERT_EQ(portal_->issued_tokens().size(), 1u);
    EXPECT_EQ(std::get<ScreencastStream>(reply),
              (ScreencastStream{portal_->issued_tokens()[0], 77, 1280, 720, false}));
    EXPECT_THAT(methods(), ElementsAre("CreateSession", "SelectSources", "Start"));

    // CreateSession carries just the two tokens: its request handle and the session handle.
    const FakePortalCall create = *portal_->find_call("CreateSession");
    EXPECT_THAT(keys_of(create), ElementsAre("handle_token", "session_handle_token"));
    const std::string session_token = option(create, "session_handle_token");
    // The printed option value is quoted. substr(1, 16) skips the opening quote and keeps 16
    // characters. The rebuilt path is quoted again to match the printed objectpath arguments.
    const std::string session =
        "'" + portal_session_path(create.sender, session_token.substr(1, 16)) + "'";
    const FakePortalCall select = *portal_->find_call("SelectSources");
    EXPECT_THAT(select.arguments, ElementsAre("objectpath " + session));
    const FakePortalCall start = *portal_->find_call("Start");
    // Start gets the session and an empty parent-window string.
    EXPECT_THAT(start.arguments, ElementsAre("objectpath " + session, "''"));
    EXPECT_THAT(keys_of(start), ElementsAre("handle_token"));
    // Four distinct tokens.
    std::set<std::string> tokens = {option(create, "handle_token"), session_token,
                                    option(select, "handle_token"), option(start, "handle_token")};
    EXPECT_EQ(tokens.size(), 4u);

    // A successful handshake leaves the session open until the close signal arrives.
    EXPECT_EQ(portal_->session_closes(), 0);
    handshake_.close.send(PortalCloseSignal{});
    ASSERT_TRUE(portal_->wait_for_session_closes(1, std::chrono::seconds(5)));
    const auto calls = portal_->calls();
    EXPECT_EQ(calls.back().method, "Close");
    // The Close call goes to the session object, whose path is the quoted form with its quotes
    // removed.
    EXPECT_EQ(calls.back().object_path, session.substr(1, session.size() - 2));
}

TEST_F(PortalHandshakeTest, ResponseFromAnotherClientIsIgnored) {
    FakePortalScript script;
    script.node_id = 77;
    // A Start response naming another node comes from a different client. It must be skipped, so
    // the reply carries node 77 and the script's default 64 x 48 size.
    script.spoofed_start_node = 4242;
    PortalReply reply = run(script);
    ASSERT_TRUE(std::holds_alternative<ScreencastStream>(reply))
        << std::get<PortalFailure>(reply).message;
    ASSERT_EQ(portal_->issued_tokens().size(), 1u);
    EXPECT_EQ(std::get<ScreencastStream>(reply),
              (ScreencastStream{portal_->issued_tokens()[0], 77, 64, 48, false}));
}

TEST_F(PortalHandshakeTest, SelectSourcesOptionsAreExact) {
    struct Case {
        std::optional<std::string> token;
        bool window;
        std::optional<std::uint32_t> cursor_modes;
        std::vector<std::pair<std::string, std::string>> expected;  // without handle_token
    };
    const std::vector<Case> cases = {
        {std::nullopt,
         false,
         7,
         {{"types", "uint32 1"},
          {"multiple", "false"},
          {"cursor_mode", "uint32 4"},
          {"persist_mode", "uint32 1"}}},
        {"0b7e4c2a-5d1f-4a8e-b3c6-9f2d7e1a4b5c",
         true,
         3,
         {{"types", "uint32 2"},
          {"multiple", "false"},
          {"cursor_mode", "uint32 1"},
          {"restore_token", "'0b7e4c2a-5d1f-4a8e-b3c6-9f2d7e1a4b5c'"},
          {"persist_mode", "uint32 1"}}},
        {std::nullopt,
         false,
         std::nullopt,
         {{"types", "uint32 1"},
          {"multiple", "false"},
          {"cursor_mode", "uint32 1"},
          {"persist_mode", "uint32 1"}}},
    };
    // One bus per process, so the cases share it, each with a portal of its own.
    for (const Case& c : cases) {
        FakePortalScript script;
        script.cursor_modes = c.cursor_modes;
        // Each case passes its restore token and window flag, and the fake offers the case's
        // cursor modes.
        PortalReply reply = run(script, ScreencastRequest{c.token, c.window});
        ASSERT_TRUE(std::holds_alternative<ScreencastStream>(reply));
        FakePortalCall select = *portal_->find_call("SelectSources");
        // handle_token always comes first. It is removed before comparing because its value
        // differs on every run.
        ASSERT_FALSE(select.options.empty());
        EXPECT_EQ(select.options.front().first, "handle_token");
        select.options.erase(select.options.begin());
        EXPECT_EQ(select.options, c.expected);
        // Dropping the close sender ends the held session. Waiting for the Close before tearing
        // the portal down keeps it out of the next case.
        handshake_.close.reset();
        ASSERT_TRUE(portal_->wait_for_session_closes(1, std::chrono::seconds(5)));
        portal_.reset();
    }
}

TEST_F(PortalHandshakeTest, FailuresAreClassifiedAndLeaveTheSessionAlone) {
    struct Case {
        const char* name;
        void (*script)(FakePortalScript&);
        Kind kind;
        std::vector<std::string> methods;
    };
    // Each case scripts one misbehaviour and lists the calls that must have been made before the
    // handshake gave up.
    const std::vector<Case> cases = {
        {"cancel at select",
         [](FakePortalScript& s) { s.select_sources.response = 1; },
         Kind::Cancelled,
         {"CreateSession", "SelectSources"}},
        {"cancel at start",
         [](FakePortalScript& s) { s.start.response = 1; },
         Kind::Cancelled,
         {"CreateSession", "SelectSources", "Start"}},
        {"ended at create",
         [](FakePortalScript& s) { s.create_session.response = 2; },
         Kind::Message,
         {"CreateSession"}},
        {"ended at start",
         [](FakePortalScript& s) { s.start.response = 2; },
         Kind::Message,
         {"CreateSession", "SelectSources", "Start"}},
        {"error reply",
         [](FakePortalScript& s) {
             s.select_sources.error_name = "org.freedesktop.portal.Error.Failed";
         },
         Kind::Message,
         {"CreateSession", "SelectSources"}},
        {"malformed signal",
         [](FakePortalScript& s) { s.create_session.body = "('x', 1)"; },
         Kind::Message,
         {"CreateSession"}},
        {"no session handle",
         [](FakePortalScript& s) { s.create_session.results = "@a{sv} {}"; },
         Kind::Message,
         {"CreateSession"}},
        {"someone else's session",
         [](FakePortalScript& s) {
             s.create_session.results =
                 "{'session_handle': <'/org/freedesktop/portal/desktop/session/1_1/other'>}";
         },
         Kind::Message,
         {"CreateSession"}},
        {"no streams",
         [](FakePortalScript& s) { s.start.results = "{'streams': <@a(ua{sv}) []>}"; },
         Kind::Cancelled,
         {"CreateSession", "SelectSources", "Start"}},
        {"malformed streams",
         [](FakePortalScript& s) { s.start.results = "{'streams': <5>}"; },
         Kind::Message,
         {"CreateSession", "SelectSources", "Start"}},
        {"no ScreenCast",
         [](FakePortalScript& s) { s.screencast = false; },
         Kind::NotAvailable,
         {}},
    };
    for (const Case& c : cases) {
        FakePortalScript script;
        c.script(script);
        PortalReply reply = run(script);
        ASSERT_TRUE(std::holds_alternative<PortalFailure>(reply)) << c.name;
        EXPECT_EQ(std::get<PortalFailure>(reply).kind, c.kind) << c.name;
        EXPECT_EQ(methods(), c.methods) << c.name;
        // After a failure, dropping the close sender must not produce a Close within 100 ms: the
        // failed handshake leaves the session alone.
        handshake_.close.reset();
        EXPECT_FALSE(portal_->wait_for_session_closes(1, std::chrono::milliseconds(100))) << c.name;
        portal_.reset();
    }
}

// No fake portal is registered at all. This is a Message failure, unlike a portal that lacks
// ScreenCast, which gives NotAvailable.
TEST_F(PortalHandshakeTest, NoPortalOnTheBusIsAMessage) {
    handshake_ = spawn_portal_handshake({});
    PortalReply reply = wait_portal_reply(std::move(handshake_.reply), kReplyWait);
    ASSERT_TRUE(std::holds_alternative<PortalFailure>(reply));
    EXPECT_EQ(std::get<PortalFailure>(reply).kind, Kind::Message);
}

// Runs the thread function directly, with a 300 ms hold limit instead of whatever
// spawn_portal_handshake uses.
TEST_F(PortalHandshakeTest, HeldSessionIsClosedAtTheHoldLimit) {
    portal_.emplace(bus_, FakePortalScript{});
    auto [reply_sender, reply] = make_channel<PortalReply>();
    auto [close, close_receiver] = make_channel<PortalCloseSignal>();
    std::thread thread(run_portal_handshake_thread, ScreencastRequest{}, std::move(reply_sender),
                       std::move(close_receiver), std::chrono::milliseconds(300));
    std::optional<PortalReply> message;
    // The first message on the reply channel must be the stream.
    ASSERT_EQ(reply.receive_for(message, kReplyWait), ReceiveStatus::Value);
    ASSERT_TRUE(std::holds_alternative<ScreencastStream>(*message));
    // The close sender is still held: only the limit ends the session.
    EXPECT_TRUE(portal_->wait_for_session_closes(1, std::chrono::seconds(5)));
    // The thread returns once the limit has closed the session, so the join does not hang.
    thread.join();
    // The close sender was never used or dropped.
    EXPECT_TRUE(close);
}

TEST(PortalWait, EndsAtOnceWhenTheThreadIsGoneAndAtTheDeadlineOtherwise) {
    auto [sender, receiver] = make_channel<PortalReply>();
    // With the sender gone, the wait returns at once with this exact message instead of sleeping
    // out its 30 seconds.
    sender.reset();
    PortalReply gone = wait_portal_reply(std::move(receiver), std::chrono::seconds(30));
    EXPECT_EQ(std::get<PortalFailure>(gone),
              (PortalFailure{Kind::Message, "the portal did not answer in time"}));

    // Here the sender stays alive, so only the 20 ms deadline ends the wait.
    auto [silent, waiting] = make_channel<PortalReply>();
    PortalReply late = wait_portal_reply(std::move(waiting), std::chrono::milliseconds(20));
    EXPECT_EQ(std::get<PortalFailure>(late).kind, Kind::Message);
    // The thread's reply after the wait gave up goes nowhere.
    EXPECT_FALSE(silent.send(ScreencastStream{}));
}

}  // namespace
}  // namespace vindara
