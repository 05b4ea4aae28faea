#pragma once
// The session around real desktop services started for a test: temporary
// home and XDG folders, a private session bus, optionally a private PipeWire,
// and the services themselves. Each service is started from an argument
// vector with its output in a log of its own, waited for by its bus name or
// socket, and stopped by process id (the last started first) when the
// session goes, also when the test fails. A service that cannot start throws
// std::runtime_error with what is missing or what it wrote.
//
// One DesktopSession per test process (it holds the process's TestBus).

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/process.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/test_bus.h"
#include "support/test_pipewire.h"

namespace vindara::testing {

// A program a fixture runs (a name looked up in PATH, or an absolute path)
// and the Debian package that ships it.
struct RequiredProgram {
    std::string program;
    std::string package;
};

// Throws std::runtime_error naming every missing program, its package and
// the script that installs them, so a machine without them fails loudly.
void require_programs(std::string_view service, std::span<const RequiredProgram> programs);

using Environment = std::vector<std::pair<std::string, std::string>>;

class DesktopSession {
  public:
    // Throws std::runtime_error when the bus does not come up.
    DesktopSession();
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    const TempHome& home() const { return home_; }
    TestBus& bus() { return bus_; }
    // XDG_RUNTIME_DIR of the services: the PipeWire folder once it runs.
    std::filesystem::path runtime_dir() const;
    // Where each service's output goes (<name>.log).
    std::filesystem::path log_dir() const { return home_.root() / "logs"; }
    // Variables the session's services see, kept until the session ends.
    ScopedEnv& env() { return env_; }

    // pipewire and wireplumber, for screen casts. Call before the services
    // that need them, so they all share one runtime folder.
    void start_pipewire();

    // Starts a service with `environment` added to the test's own.
    void start(const std::string& name, const std::vector<std::string>& argv,
               const Environment& environment = {});
    bool running(const std::string& name);
    pid_t pid(const std::string& name) const;
    // The last lines the service wrote.
    std::string log_tail(const std::string& name) const;

    // Wait for readiness; on failure (time out, or the service ended first)
    // they throw std::runtime_error quoting the service's log.
    void wait_for_bus_name(const std::string& service, const std::string& bus_name,
                           std::chrono::milliseconds timeout = std::chrono::seconds(20));
    void wait_for_file(const std::string& service, const std::filesystem::path& path,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Waits for a condition while the service keeps running.
    void wait_for(const std::string& service, const std::string& what,
                  const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20));

    // Whether `bus_name` has an owner now.
    bool has_owner(const std::string& bus_name);
    // The harness's own private connection to the session bus (not GIO's
    // process-wide one, which belongs to the code under test).
    GDBusConnection* connection() const { return connection_.get(); }

  private:
    struct Service {
        std::string name;
        ChildProcess process;
    };
    Service* find(const std::string& name);
    const Service* find(const std::string& name) const;

    TempHome home_;
    ScopedEnv env_;
    TestBus bus_;
    std::optional<TestPipeWire> pipewire_;
    std::vector<Service> services_;
    GObjectPtr<GDBusConnection> connection_;
};

}  // namespace vindara::testing
