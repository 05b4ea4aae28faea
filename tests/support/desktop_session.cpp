/*
 * Sets up an isolated desktop for tests and runs services inside it. require_programs checks that
 * each needed executable exists before anything starts. The DesktopSession constructor clears the
 * display variables through env_, creates the log folder and the shared X socket folder, and opens
 * its own connection to the TestBus. start launches a named child whose output goes to <name>.log.
 * The wait_for family polls a condition while checking that the child still runs, and quotes the
 * log tail when it fails. The destructor stops the services, newest first, before closing the
 * connection.
 */
#include "support/desktop_session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "utilities/glib_ptr.h"

namespace vindara::testing {

void require_programs(std::string_view service, std::span<const RequiredProgram> programs) {
    std::string missing;
    std::vector<std::string> packages;
    for (const auto& need : programs) {
        // A name containing '/' is treated as a path and checked for execute permission directly.
        // A bare name is looked up through find_program. For example,
        // "/nonexistent/vindara-daemon" fails access(), while "sh" is found on PATH.
        const bool found = need.program.find('/') != std::string::npos
                               ? access(need.program.c_str(), X_OK) == 0
                               : find_program(need.program).has_value();
        if (found) continue;
        // Builds "a (package p), b (package q)", adding the separator only before the second and
        // later entries.
        missing += (missing.empty() ? "" : ", ") + need.program + " (package " + need.package + ")";
        if (std::find(packages.begin(), packages.end(), need.package) == packages.end())
            packages.push_back(need.package);
    }
    // No throw when every program was found, which includes an empty span.
    if (missing.empty()) return;
    throw std::runtime_error(std::string(service) + " cannot start: missing " + missing +
                             "; scripts/install-deps installs them");
}

DesktopSession::DesktopSession() {
    // The services must reach nothing of the desktop the tests run in.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE",
                             "XDG_CURRENT_DESKTOP", "KDE_FULL_SESSION", "GDK_BACKEND"}) {
        env_.unset(name);
    }
    // home_ is constructed before the body runs, so log_dir() can already use its root.
    std::filesystem::create_directories(log_dir());
    // Xwayland and Xvfb put their sockets there and fail without it.
    const std::filesystem::path x_sockets = "/tmp/.X11-unix";
    if (!std::filesystem::exists(x_sockets)) {
        // Errors are ignored, for example when the folder appears between the check and the
        // create; chmod runs regardless.
        std::error_code ignored;
        std::filesystem::create_directory(x_sockets, ignored);
        // Set explicitly because create_directory's mode is reduced by the umask. 01777 lets any
        // user create sockets in the folder, and the sticky bit stops users from removing each
        // other's sockets.
        chmod(x_sockets.c_str(), 01777);
    }
    // A failed connection turns into the constructor's exception, so a session never exists
    // without connection_.
    auto connection = bus_.connect();
    if (!connection) throw std::runtime_error(connection.error().message);
    connection_ = std::move(*connection);
}

DesktopSession::~DesktopSession() {
    // Stops services in reverse start order, so later services, which may rely on earlier ones, go
    // first. Each child is stopped explicitly before its entry is dropped.
    while (!services_.empty()) {
        services_.back().process.stop();
        services_.pop_back();
    }
    // After the body, members are destroyed in reverse declaration order: services_ before
    // pipewire_, bus_, env_ and home_. So the bus and the temporary home outlive every service.
    if (connection_) g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
}

std::filesystem::path DesktopSession::runtime_dir() const {
    // Before start_pipewire, this is TempHome's runtime folder; afterwards every caller gets
    // PipeWire's.
    return pipewire_ ? pipewire_->runtime_dir() : home_.runtime_dir();
}

void DesktopSession::start_pipewire() {
    const RequiredProgram programs[] = {{"pipewire", "pipewire-bin"},
                                        {"wireplumber", "wireplumber"}};
    // Both programs are checked before anything is constructed, so a missing one throws with no
    // PipeWire started.
    require_programs("PipeWire", programs);
    // emplace destroys any TestPipeWire already held before constructing the new one, so a second
    // call replaces the first.
    pipewire_.emplace();
}

// A linear search by name; at most one entry matches, because start refuses duplicate names.
DesktopSession::Service* DesktopSession::find(const std::string& name) {
    for (auto& service : services_) {
        if (service.name == name) return &service;
    }
    return nullptr;
}

const DesktopSession::Service* DesktopSession::find(const std::string& name) const {
    for (const auto& service : services_) {
        if (service.name == name) return &service;
    }
    return nullptr;
}

void DesktopSession::start(const std::string& name, const std::vector<std::string>& argv,
                           const Environment& environment) {
    // The name keys both find() and the log file, so a second service with the same name is
    // refused.
    if (find(name)) throw std::runtime_error("a service named " + name + " already runs");
    const auto log = log_dir() / (name + ".log");
    // O_TRUNC empties any log left under the same name. O_CLOEXEC keeps this descriptor out of
    // other children, so the child only gets it through output_fd.
    UniqueFd log_fd(open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!log_fd) throw std::runtime_error("cannot create " + log.string());
    ProcessOptions options;
    options.output_fd = log_fd.get();
    options.environment = environment;
    auto child = ChildProcess::start(argv, options);
    if (!child) throw std::runtime_error("cannot start " + name + ": " + child.error().message);
    // Recorded only after a successful start, so a failed start leaves nothing for the destructor
    // to stop.
    services_.push_back({name, std::move(*child)});
}

bool DesktopSession::running(const std::string& name) {
    Service* service = find(name);
    // False both for an unknown name and for a service that has exited.
    return service && service->process.running();
}

pid_t DesktopSession::pid(const std::string& name) const {
    const Service* service = find(name);
    // -1 when no service has that name.
    return service ? service->process.pid() : -1;
}

std::string DesktopSession::log_tail(const std::string& name) const {
    std::ifstream in(log_dir() / (name + ".log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    const std::size_t keep = 30;
    std::ostringstream tail;
    for (std::size_t i = lines.size() > keep ? lines.size() - keep : 0; i < lines.size(); ++i)
        tail << "  " << lines[i] << '\n';
    return tail.str();
}

bool DesktopSession::has_owner(const std::string& bus_name) {
    // Asks the bus daemon NameHasOwner over the harness connection with the default timeout; a
    // failed call returns null.
    auto reply = GVariantPtr::adopt(g_dbus_connection_call_sync(
        connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", bus_name.c_str()), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
    gboolean owned = FALSE;
    // A failed call leaves owned at FALSE, so an error reads as "no owner".
    if (reply) g_variant_get(reply.get(), "(b)", &owned);
    return owned;
}

void DesktopSession::wait_for(const std::string& service, const std::string& what,
                              const std::function<bool()>& done,
                              std::chrono::milliseconds timeout) {
    bool ended = false;
    // The predicate stops either when done holds or when the service has gone; ended tells these
    // apart. done is checked first, so a condition met just as the service exits still counts.
    const bool ready = wait_until(timeout, [&] {
        if (done()) return true;
        ended = !running(service);
        return ended;
    });
    // Returns only when done held. A timeout or an exited service both throw, e.g. "kwin ended
    // before org.kde.KWin on the bus; its log ends with:" followed by the tail.
    if (ready && !ended) return;
    throw std::runtime_error(service + (ended ? " ended before " : " timed out waiting for ") +
                             what + "; its log ends with:\n" + log_tail(service));
}

void DesktopSession::wait_for_bus_name(const std::string& service, const std::string& bus_name,
                                       std::chrono::milliseconds timeout) {
    // The lambda captures by reference; wait_for calls it only before returning, so bus_name stays
    // valid.
    wait_for(
        service, bus_name + " on the bus", [&] { return has_owner(bus_name); }, timeout);
}

void DesktopSession::wait_for_file(const std::string& service, const std::filesystem::path& path,
                                   std::chrono::milliseconds timeout) {
    // Checks only that the path exists, not that a socket there accepts connections.
    wait_for(
        service, path.string(), [&] { return std::filesystem::exists(path); }, timeout);
}

}  // namespace vindara::testing
