/*
 * Runs the shared setShortcut rule checks from kglobalaccel_rules against this service over a
 * separate client connection; any mismatch it returns fails the test.
 */
#include "support/fake_kglobalaccel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/kglobalaccel_rules.h"

namespace vindara::testing {
namespace {

TEST(FakeKGlobalAccel, SetShortcutAnswersAsTheRealServiceDoes) {
    TestBus bus;
    FakeKGlobalAccel service(bus, {});
    auto connection = bus.connect();
    ASSERT_TRUE(connection);
    EXPECT_THAT(set_shortcut_rule_mismatches(connection->get()), ::testing::IsEmpty());
    g_dbus_connection_close_sync(connection->get(), nullptr, nullptr);
}

}  // namespace
}  // namespace vindara::testing
