#pragma once
// What the D-Bus fakes have in common: a thread of their own with its own
// main context, so that code under test may block in a call while the fake
// answers; owning a well-known name; and the GVariant text their scripts are
// written in.

#include <gio/gio.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/call_log.h"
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
    // The name is free once this returns.
    ~BusNameOwner();
    BusNameOwner(const BusNameOwner&) = delete;
    BusNameOwner& operator=(const BusNameOwner&) = delete;

  private:
    std::string name_;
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

// The skeleton every fake D-Bus service shares: a connection of its own that
// owns the service's well-known name, the objects it exports there (served
// on its ServiceThread, unexported when it stops), a second connection that
// is another client of the bus (for signals spoofed by someone else, or the
// calls a host makes), and the log of calls that tests read and wait on.
// `Call` has a `method` member naming the method.
//
// A fake derives from it, exports its interfaces in the `export_objects`
// it hands to start(), and keeps only its answers. Its destructor calls
// stop() first: the service thread runs the fake's handlers, which must not
// outlive what they use.
class FakeBusServiceBase {
  public:
    FakeBusServiceBase(const FakeBusServiceBase&) = delete;
    FakeBusServiceBase& operator=(const FakeBusServiceBase&) = delete;

  protected:
    // Connects both connections to `bus`. Throws std::runtime_error when it
    // cannot.
    FakeBusServiceBase(const TestBus& bus, std::string bus_name);
    // Stops (if the fake did not), gives the name back and closes both
    // connections, returning once the name is free and their sockets gone.
    ~FakeBusServiceBase();

    // Starts the thread `thread_name` (15 bytes at most); `export_objects`
    // runs on it and answers "" or what went wrong, then the name is taken.
    // Throws std::runtime_error when either fails.
    void start(const std::string& thread_name, std::function<std::string()> export_objects);
    void stop();

    // On the service thread: exports `interface` at `path`, calls going to
    // `vtable` with `data`; 0 when that fails (`problem` says why).
    guint export_object(const std::string& path, GDBusInterfaceInfo* interface,
                        const GDBusInterfaceVTable* vtable, gpointer data,
                        std::string* problem = nullptr);
    void unexport_object(guint id);

    // A signal from the service, to `destination` ("" for every listener),
    // flushed so that it is on its way when this returns.
    void emit_signal(const std::string& destination, const std::string& path,
                     const std::string& interface, const std::string& name, GVariant* body);
    // The same signal sent by the other client, broadcast and directly to
    // `destination`.
    void spoof_signal(const std::string& destination, const std::string& path,
                      const std::string& interface, const std::string& name, GVariant* body);

    GDBusConnection* connection() const { return connection_.get(); }
    GDBusConnection* other_client() const { return other_client_.get(); }

  private:
    std::string bus_name_;
    GObjectPtr<GDBusConnection> connection_;
    GObjectPtr<GDBusConnection> other_client_;
    // Touched on the service thread only.
    std::vector<guint> exported_;
    ServiceThread service_;
};

template <typename Call>
class FakeBusService : public FakeBusServiceBase {
  public:
    std::vector<Call> calls() const { return log_.all(); }
    std::vector<Call> calls_of(const std::string& method) const { return log_.of(method); }
    // Waits until `count` calls of `method` were received.
    bool wait_for_calls(const std::string& method, std::size_t count,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        return log_.wait_for(method, count, timeout);
    }

  protected:
    using FakeBusServiceBase::FakeBusServiceBase;
    void log_call(Call call) { log_.add(std::move(call)); }

  private:
    CallLog<Call> log_;
};

}  // namespace vindara::testing
