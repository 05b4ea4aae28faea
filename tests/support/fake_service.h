#pragma once
// What the D-Bus fakes have in common: a thread of their own with its own
// main context, so that code under test may block in a call while the fake
// answers; owning a well-known name; and the GVariant text their scripts are
// written in.

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "support/test_bus.h"
#include "utilities/glib_ptr.h"
#include "utilities/result.h"

namespace vindara::testing {

// Closes a fake's connection and returns once its socket is really gone:
// GIO drops the last reference to it on its worker thread some time after
// the close, and tests that count this process's descriptors must not see
// it linger.
void close_connection_and_wait(GDBusConnection* connection);

// Asks the bus for `name` on `connection`; an error unless it became the
// primary owner.
Result<Unit> request_bus_name(GDBusConnection* connection, const std::string& name);

// Holds a well-known name (for example org.kde.KWin) on a private connection,
// for code that only asks whether the name has an owner.
class BusNameOwner {
  public:
    // Throws std::runtime_error when the name cannot be taken.
    BusNameOwner(const TestBus& bus, const std::string& name);

  private:
    GObjectPtr<GDBusConnection> connection_;
};

using NodeInfoPtr = GUniquePtr<GDBusNodeInfo>;

// Throws std::runtime_error when the introspection text does not parse.
NodeInfoPtr parse_introspection(const char* xml);

// A value from GVariant text, of `type` when one is given. Throws
// std::runtime_error on bad text: a script mistake, not a case under test.
GVariantPtr parse_variant_text(const std::string& text, const GVariantType* type = nullptr);
std::string print_variant(GVariant* value);

// The thread a fake serves from. Objects exported while the service's
// context is the thread default are dispatched here, not on the test's
// main thread.
class ServiceThread {
  public:
    ServiceThread();
    ~ServiceThread();
    ServiceThread(const ServiceThread&) = delete;
    ServiceThread& operator=(const ServiceThread&) = delete;

    // Starts the thread `name`. `setup` runs on it first and answers "" when
    // the service is up, else what went wrong, which is thrown here as
    // std::runtime_error once the thread has ended. The loop then runs until
    // stop(). `finish` runs on the thread after the loop, or right after a
    // failed setup, to unexport and close what setup made.
    void start(const std::string& name, std::function<std::string()> setup,
               std::function<void()> finish);

    // Ends the loop and waits for the thread. The quit is queued on the
    // service's context, so it is not lost when the loop has not started yet.
    void stop();

  private:
    GUniquePtr<GMainContext> context_;
    GUniquePtr<GMainLoop> loop_;
    std::thread thread_;
};

}  // namespace vindara::testing
