/*
 * Checks that TestBus gives each test a daemon and an environment variable that last exactly as
 * long as the object, that activation only sees the test's service directory, and that a second
 * bus is refused. The tests talk to the daemon itself through call_bus.
 */
#include "support/test_bus.h"

#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace vindara::testing {
namespace {

// Calls a method of the bus daemon itself and returns the owned reply, or null with error filled
// in; the 5000 ms timeout keeps a stuck daemon from hanging the test.
GVariantPtr call_bus(GDBusConnection* connection, const char* method, GVariant* parameters,
                     GErrorHolder& error) {
    return GVariantPtr::adopt(g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
        parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.out()));
}

std::vector<std::string> strings_of(const GVariantPtr& reply) {
    std::vector<std::string> result;
    GVariantIter* raw = nullptr;
    g_variant_get(reply.get(), "(as)", &raw);
    GUniquePtr<GVariantIter> iter(raw);
    const gchar* text = nullptr;
    while (g_variant_iter_next(iter.get(), "&s", &text)) result.emplace_back(text);
    return result;
}

TEST(TestBus, RunsAPrivateSessionBusAndEndsItAtTheEnd) {
    // An address nothing listens on, set beforehand so the check after the scope proves the old
    // value comes back.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
    pid_t pid = -1;
    {
        TestBus bus;
        pid = bus.pid();
        EXPECT_STREQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), bus.address().c_str());

        // The process-wide connection and a private one meet on the same bus.
        GErrorHolder error;
        auto shared = GObjectPtr<GDBusConnection>::adopt(
            g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
        ASSERT_TRUE(shared) << error.message();
        auto own = bus.connect();
        ASSERT_TRUE(own.has_value()) << own.error().message;
        // NameHasOwner for the shared connection's unique name, asked over the private connection,
        // is true only if both reached the same daemon.
        auto reply =
            call_bus(own->get(), "NameHasOwner",
                     g_variant_new("(s)", g_dbus_connection_get_unique_name(shared.get())), error);
        ASSERT_TRUE(reply) << error.message();
        gboolean has_owner = FALSE;
        g_variant_get(reply.get(), "(b)", &has_owner);
        EXPECT_TRUE(has_owner);
    }
    // Signal 0 only tests that the process exists; failure means the daemon is gone.
    EXPECT_NE(kill(pid, 0), 0) << "dbus-daemon still running";
    EXPECT_STREQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), "unix:path=/nonexistent");
}

TEST(TestBus, ActivatesOnlyServicesTheTestProvides) {
    TestBus bus;
    std::ofstream(bus.service_dir() / "org.vindara.TestService.service")
        << "[D-BUS Service]\nName=org.vindara.TestService\nExec=/bin/false\n";
    auto connection = bus.connect();
    ASSERT_TRUE(connection.has_value()) << connection.error().message;
    GErrorHolder error;
    // The daemon sees the new .service file only after ReloadConfig.
    ASSERT_TRUE(call_bus(connection->get(), "ReloadConfig", nullptr, error)) << error.message();
    auto reply = call_bus(connection->get(), "ListActivatableNames", nullptr, error);
    ASSERT_TRUE(reply) << error.message();
    auto names = strings_of(reply);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"org.freedesktop.DBus", "org.vindara.TestService"}));
}

TEST(TestBus, RefusesASecondBusInTheSameProcess) {
    TestBus bus;
    EXPECT_THROW(TestBus(), std::runtime_error);
    // The refused one left the first in place.
    EXPECT_STREQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), bus.address().c_str());
}

}  // namespace
}  // namespace vindara::testing
