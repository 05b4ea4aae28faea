#include "capture/portal_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spa/param/video/format-utils.h>

#include <algorithm>
#include <functional>
#include <set>

#include "capture/capture_by_mode.h"
#include "capture/engine/frame_conversion.h"
#include "capture/stored_token_options.h"
#include "settings/app_settings.h"
#include "support/fake_portal.h"
#include "support/main_loop.h"
#include "support/open_descriptors.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/test_bus.h"
#include "support/test_pipewire.h"
#include "utilities/workers.h"

namespace vindara {
namespace {

using testing::DescriptorSnapshot;
using testing::FakePortal;
using testing::FakePortalCall;
using testing::FakePortalScript;
using ::testing::IsEmpty;
using testing::ProducerSpec;
using testing::ScopedEnv;
using testing::TempHome;
using testing::TestBus;
using testing::TestPipeWire;

// Whether the capture's detached workers, which hold descriptors of their
// own until they end, are gone.
bool workers_ended() {
    return testing::wait_for_threads_to_end({"vindara-portal", "vindara-pipewire"});
}

bool has_option(const FakePortalCall& call, const std::string& key) {
    for (const auto& [name, value] : call.options) {
        if (name == key) return true;
    }
    return false;
}

class PortalCaptureTest : public ::testing::Test {
  protected:
    PortalCaptureTest() { env_.set("WAYLAND_DISPLAY", "wayland-test"); }

    FakePortal& portal(FakePortalScript script) {
        portal_.reset();
        portal_.emplace(bus_, std::move(script));
        return *portal_;
    }

    TempHome home_;
    TestBus bus_;
    ScopedEnv env_;
    std::optional<TestPipeWire> pipewire_;
    std::optional<FakePortal> portal_;
};

TEST_F(PortalCaptureTest, CapturesTheProducersFrameAndStoresTheToken) {
    pipewire_.emplace();
    ProducerSpec spec;  // 64 x 48 BGRx
    FakePortalScript script;
    script.node_id = pipewire_->add_producer(spec);
    portal(script);

    CaptureOutcome outcome = capture_screen_pipewire(testing::stored_token_options());
    ASSERT_TRUE(outcome.is_image()) << capture_failure_name(*outcome.failure());
    const CapturedImage& image = outcome.image();
    auto expected = convert_frame_to_rgba(
        PixelFormat::Bgrx, testing::make_test_frame(SPA_VIDEO_FORMAT_BGRx, 64, 48), 64, 48);
    ASSERT_TRUE(expected);
    EXPECT_EQ(image.image, *expected);
    EXPECT_EQ(image.logical_rect, (LogicalRect{0, 0, 64, 48}));
    EXPECT_THAT(image.monitors, ::testing::ElementsAre(CaptureMonitor{{0, 0, 64, 48}, 1.0}));
    EXPECT_EQ(image.crop_rect, std::nullopt);

    const std::string first_token = portal_->issued_tokens().at(0);
    EXPECT_EQ(settings_get_string(shared_settings(), "portalRestoreToken"), first_token);
    // The handshake thread closes the session as soon as the capture is done.
    EXPECT_TRUE(portal_->wait_for_session_closes(1, std::chrono::seconds(1)));
    EXPECT_FALSE(has_option(*portal_->find_call("SelectSources"), "restore_token"));

    // The next capture hands the stored token back to the portal.
    ASSERT_TRUE(capture_screen_pipewire(testing::stored_token_options()).is_image());
    const auto calls = portal_->calls();
    const auto second_select = std::find_if(calls.rbegin(), calls.rend(), [](const auto& call) {
        return call.method == "SelectSources";
    });
    ASSERT_NE(second_select, calls.rend());
    EXPECT_THAT(second_select->options, ::testing::Contains(std::pair<std::string, std::string>{
                                            "restore_token", "'" + first_token + "'"}));
    // The portal hands a restored token back as it was; it stays stored.
    EXPECT_THAT(portal_->issued_tokens(), ::testing::ElementsAre(first_token, first_token));
    EXPECT_EQ(settings_get_string(shared_settings(), "portalRestoreToken"), first_token);
}

// The portal honours a token only on the connection it was given to, and only
// once; the agent keeps one connection for all its captures, so only the
// first of them asks the user.
TEST_F(PortalCaptureTest, CapturesInOneProcessAskTheUserOnce) {
    portal(FakePortalScript{});
    for (int capture = 0; capture < 3; ++capture) {
        auto session =
            open_screencast_session(CaptureMode::Screen, testing::stored_token_options());
        ASSERT_TRUE(session) << capture;
        session->close.reset();
        ASSERT_TRUE(portal_->wait_for_session_closes(capture + 1, std::chrono::seconds(5)));
    }
    EXPECT_EQ(portal_->dialogs_shown(), 1);
    const auto tokens = portal_->issued_tokens();
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_THAT(tokens, ::testing::Each(tokens[0]));
    EXPECT_EQ(settings_get_string(shared_settings(), "portalRestoreToken"), tokens[0]);
    std::set<std::string> senders;
    for (const FakePortalCall& call : portal_->calls()) senders.insert(call.sender);
    EXPECT_EQ(senders.size(), 1u);
}

TEST_F(PortalCaptureTest, TokenNoLongerHonouredIsAskedAgainAndReplaced) {
    struct Case {
        const char* what;
        std::function<void()> before_capture;
    };
    const Case cases[] = {
        {"the connection was dropped",
         [] {
             auto connection = portal_client_connection();
             ASSERT_TRUE(connection);
             g_dbus_connection_close_sync(connection->get(), nullptr, nullptr);
         }},
        {"a token the portal never gave",
         [] {
             settings_set_string(shared_settings(), "portalRestoreToken",
                                 "8c5a7d5e-3c1b-4e0f-9a3e-2b6c1d0e4f7a");
         }},
        {"a token the portal refuses outright",
         [] { settings_set_string(shared_settings(), "portalRestoreToken", "not-a-uuid"); }},
    };
    portal(FakePortalScript{});
    for (const Case& c : cases) {
        auto first = open_screencast_session(CaptureMode::Screen, testing::stored_token_options());
        ASSERT_TRUE(first) << c.what;
        first->close.reset();
        c.before_capture();
        const int dialogs = portal_->dialogs_shown();
        auto session =
            open_screencast_session(CaptureMode::Screen, testing::stored_token_options());
        ASSERT_TRUE(session) << c.what;
        EXPECT_EQ(portal_->dialogs_shown(), dialogs + 1) << c.what;
        EXPECT_EQ(settings_get_string(shared_settings(), "portalRestoreToken"),
                  portal_->issued_tokens().back())
            << c.what;
    }
}

TEST_F(PortalCaptureTest, TokenRulesAroundTheSession) {
    // An empty stored token is no token; a reply without one keeps the old.
    settings_set_string(shared_settings(), "portalRestoreToken", "");
    FakePortalScript script;
    script.issue_restore_token = false;
    script.start.response = 1;
    portal(script);
    EXPECT_EQ(open_screencast_session(CaptureMode::Screen, testing::stored_token_options()).error(),
              CaptureFailure::PortalDenied);
    EXPECT_FALSE(has_option(*portal_->find_call("SelectSources"), "restore_token"));

    store_portal_restore_token(shared_settings(), std::string_view("kept"));
    script.start.response = 0;
    portal(script);
    auto session = open_screencast_session(CaptureMode::Screen, testing::stored_token_options());
    ASSERT_TRUE(session);
    EXPECT_EQ(session->restore_token, std::nullopt);
    EXPECT_EQ(settings_get_string(shared_settings(), "portalRestoreToken"), "kept");
    session->close.reset();
    EXPECT_TRUE(portal_->wait_for_session_closes(1, std::chrono::seconds(1)));

    // A new token is stored even when the frame then fails.
    script.issue_restore_token = true;
    script.node_id = 999999;  // no such node: the stream dies, no frame
    portal(script);
    auto failed = open_screencast_session(CaptureMode::Screen, testing::stored_token_options());
    ASSERT_TRUE(failed);
    EXPECT_EQ(settings_get_string(shared_settings(), "portalRestoreToken"),
              portal_->issued_tokens().at(0));
}

TEST_F(PortalCaptureTest, PortalFailuresMapToCaptureFailuresAndReleaseEverything) {
    struct Case {
        const char* name;
        void (*script)(FakePortalScript&);
        CaptureFailure failure;
    };
    const std::vector<Case> cases = {
        {"cancelled", [](FakePortalScript& s) { s.select_sources.response = 1; },
         CaptureFailure::PortalDenied},
        {"ended", [](FakePortalScript& s) { s.start.response = 2; }, CaptureFailure::Unsupported},
        {"error reply",
         [](FakePortalScript& s) {
             s.create_session.error_name = "org.freedesktop.portal.Error.NotAllowed";
         },
         CaptureFailure::Unsupported},
        {"no ScreenCast", [](FakePortalScript& s) { s.screencast = false; },
         CaptureFailure::Unsupported},
        {"no streams",
         [](FakePortalScript& s) { s.start.results = "{'streams': <@a(ua{sv}) []>}"; },
         CaptureFailure::PortalDenied},
    };
    // A first run opens what the process keeps for good (GLib's bus worker,
    // the portal connection).
    FakePortalScript first;
    first.select_sources.response = 1;
    portal(first);
    (void)capture_screen_pipewire(testing::stored_token_options());
    portal_.reset();
    for (const Case& c : cases) {
        FakePortalScript script;
        c.script(script);
        portal(script);
        ASSERT_TRUE(workers_ended()) << c.name;
        const DescriptorSnapshot before;
        CaptureOutcome outcome = capture_screen_pipewire(testing::stored_token_options());
        EXPECT_EQ(outcome.failure(), c.failure) << c.name;
        ASSERT_TRUE(workers_ended()) << c.name;
        EXPECT_THAT(before.left_open(), IsEmpty()) << c.name;
        EXPECT_FALSE(settings_get_string(shared_settings(), "portalRestoreToken")) << c.name;
    }
}

// The agent quits while the portal's dialog waits on the user: the capture
// worker is one of the workers the quit waits for, and its wait ends then,
// so nothing of it runs on (or keeps a grant in the settings) once the quit
// has let the settings go.
TEST_F(PortalCaptureTest, QuittingWhileThePortalWaitsEndsTheCaptureFirst) {
    FakePortalScript script;
    script.start.withhold = true;
    FakePortal& fake = portal(script);
    auto queue = std::make_shared<CaptureQueue>();
    start_capture_worker(queue, CaptureMode::Screen, testing::stored_token_options());
    ASSERT_TRUE(testing::run_main_loop_until([&] { return fake.find_call("Start").has_value(); },
                                             std::chrono::seconds(60)));
    EXPECT_EQ(running_workers(), 1u);

    // What the agent's quit does before the static destructors run.
    EXPECT_TRUE(stop_workers(std::chrono::seconds(60)));
    std::vector<QueuedCapture> outcomes = queue->take_all();
    ASSERT_EQ(outcomes.size(), 1u) << "the worker had not ended when the quit went on";
    EXPECT_EQ(outcomes[0].outcome.failure(), CaptureFailure::Unsupported);
    EXPECT_FALSE(settings_get_string(shared_settings(), "portalRestoreToken"));
    EXPECT_TRUE(testing::wait_for_threads_to_end({kCaptureThreadName}));
    allow_workers_for_testing();
}

TEST_F(PortalCaptureTest, StreamFailuresReleaseTheSessionAndDescriptors) {
    pipewire_.emplace();
    FakePortalScript script;
    script.node_id = pipewire_->add_producer({});
    portal(script);
    ASSERT_TRUE(capture_screen_pipewire(testing::stored_token_options()).is_image());
    ASSERT_TRUE(portal_->wait_for_session_closes(1, std::chrono::seconds(1)));

    // A frame that cannot be converted (odd NV12) and a thread that dies
    // without a word (no such node) end as Unsupported, and leave nothing.
    ProducerSpec odd;
    odd.spa_format = SPA_VIDEO_FORMAT_NV12;
    odd.width = 63;
    odd.height = 48;
    script.node_id = pipewire_->add_producer(odd);
    portal(script);
    ASSERT_TRUE(workers_ended());
    const DescriptorSnapshot before;
    EXPECT_EQ(capture_screen_pipewire(testing::stored_token_options()).failure(),
              CaptureFailure::Unsupported);
    EXPECT_TRUE(portal_->wait_for_session_closes(1, std::chrono::seconds(1)));
    ASSERT_TRUE(workers_ended());
    // The producers run in this process and keep the buffers of the streams
    // they served; they are not the capture's.
    pipewire_->remove_producers();
    EXPECT_THAT(before.left_open(), IsEmpty());
}

TEST_F(PortalCaptureTest, NoSessionWithoutWaylandOrBus) {
    env_.unset("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_EQ(capture_screen_pipewire(testing::stored_token_options()).failure(),
              CaptureFailure::NoSession);
    EXPECT_EQ(make_portal_capture_backend({}), nullptr);
    env_.set("DBUS_SESSION_BUS_ADDRESS", bus_.address());
    env_.unset("WAYLAND_DISPLAY");
    EXPECT_EQ(capture_screen_pipewire(testing::stored_token_options()).failure(),
              CaptureFailure::NoSession);
    env_.set("WAYLAND_DISPLAY", "wayland-test");
    auto backend = make_portal_capture_backend({});
    ASSERT_NE(backend, nullptr);
    EXPECT_EQ(backend->name(), "portal");
}

TEST_F(PortalCaptureTest, SlowNeverSendingProducerGivesPortalDeniedAtTheStreamDeadline) {
    pipewire_.emplace();
    ProducerSpec silent;
    silent.send_frames = false;
    FakePortalScript script;
    script.node_id = pipewire_->add_producer(silent);
    portal(script);
    // The stream's own deadline ends the capture: not before it, and long
    // before the five minutes the capture would otherwise wait for a frame.
    constexpr auto kDeadline = std::chrono::milliseconds(1500);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(capture_screen_pipewire(testing::stored_token_options(), kDeadline).failure(),
              CaptureFailure::PortalDenied);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, kDeadline);
    EXPECT_LT(took, kDeadline + std::chrono::seconds(60));
    EXPECT_TRUE(portal_->wait_for_session_closes(1, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace vindara
