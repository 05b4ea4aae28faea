#pragma once
// A private session bus for one test process. While it lives
// DBUS_SESSION_BUS_ADDRESS points at it; the daemon is ended by process id at
// the end. GIO keeps the session bus connection for the whole process once it
// has been made, which is why a process has one bus: the next one would not be
// seen by g_bus_get().
//
// The daemon activates nothing installed on the machine: only services a test
// puts into service_dir() can be started on demand, so a missing fake shows up
// as an error instead of a real desktop service coming up.

#include <gio/gio.h>

#include <filesystem>
#include <string>

#include "support/process.h"
#include "support/scoped_env.h"
#include "utilities/glib_ptr.h"
#include "utilities/result.h"

namespace vindara::testing {

class TestBus {
  public:
    // Throws std::runtime_error if the daemon does not come up, or if another
    // TestBus is alive in this process.
    TestBus();
    ~TestBus();
    TestBus(const TestBus&) = delete;
    TestBus& operator=(const TestBus&) = delete;

    const std::string& address() const { return address_; }
    pid_t pid() const { return daemon_.pid(); }
    // Where a test may put .service files for activation.
    std::filesystem::path service_dir() const { return folder_.path() / "services"; }

    // A new private connection to the bus (not the process-wide one), e.g.
    // for a fake service that must come and go within a test.
    Result<GObjectPtr<GDBusConnection>> connect() const;

  private:
    TempDir folder_{"vindara-bus"};
    ChildProcess daemon_;
    std::string address_;
    ScopedEnv env_;
};

}  // namespace vindara::testing
