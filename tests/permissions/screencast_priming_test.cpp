/*
 * Drives prime_screencast_permission against a fake ScreenCast portal on a test bus, with a
 * temporary home so the shared settings start out empty. A granted Start leaves exactly one issued
 * restore token, stores it under portalRestoreToken and closes the session, and a later
 * open_screencast_session reuses the grant without another portal dialog. A refused Start stores
 * no token. Without WAYLAND_DISPLAY the portal receives no calls at all.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "capture/portal_capture.h"
#include "capture/stored_token_options.h"
#include "permissions/capture_permission.h"
#include "settings/app_settings.h"
#include "support/fake_portal.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/test_bus.h"

namespace vindara {
namespace {

using testing::FakePortal;
using testing::FakePortalScript;
using testing::ScopedEnv;
using testing::TempHome;
using testing::TestBus;

class ScreencastPrimingTest : public ::testing::Test {
  protected:
    TempHome home_;
    TestBus bus_;
    ScopedEnv env_;
};

TEST_F(ScreencastPrimingTest, OpensASessionKeepsTheTokenAndClosesTheSessionAtOnce) {
    env_.set("WAYLAND_DISPLAY", "wayland-test");
    FakePortal portal(bus_, FakePortalScript{});

    // The assertions right after this call expect Start and the token storage to have happened by
    // the time it returns.
    prime_screencast_permission(testing::stored_token_options());

    EXPECT_TRUE(portal.find_call("Start").has_value());
    ASSERT_EQ(portal.issued_tokens().size(), 1u);
    EXPECT_EQ(settings_get_string(shared_settings(), "portalRestoreToken"),
              portal.issued_tokens()[0]);
    // The session close may arrive later, so it is waited for, for up to one second.
    EXPECT_TRUE(portal.wait_for_session_closes(1, std::chrono::seconds(1)));

    // The grant is in place: the first capture does not ask again.
    auto session = open_screencast_session(CaptureMode::Screen, testing::stored_token_options());
    ASSERT_TRUE(session);
    // The count stays at the one dialog the priming's Start showed; opening with the stored token
    // shows none.
    EXPECT_EQ(portal.dialogs_shown(), 1);
}

TEST_F(ScreencastPrimingTest, RefusalStoresNothing) {
    env_.set("WAYLAND_DISPLAY", "wayland-test");
    FakePortalScript script;
    // In the portal protocol, a response of 1 from Start means the request was cancelled.
    script.start.response = 1;
    FakePortal portal(bus_, script);

    prime_screencast_permission(testing::stored_token_options());

    EXPECT_TRUE(portal.find_call("Start").has_value());
    EXPECT_EQ(settings_get_string(shared_settings(), "portalRestoreToken"), std::nullopt);
}

TEST_F(ScreencastPrimingTest, NoWaylandSessionLeavesThePortalAlone) {
    env_.unset("WAYLAND_DISPLAY");
    FakePortal portal(bus_, FakePortalScript{});

    prime_screencast_permission(testing::stored_token_options());

    // When WAYLAND_DISPLAY is unset, not even a first call reaches the portal.
    EXPECT_TRUE(portal.calls().empty());
}

}  // namespace
}  // namespace vindara
