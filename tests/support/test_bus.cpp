/*
 * Runs a private dbus-daemon for the test process and points DBUS_SESSION_BUS_ADDRESS at it. The
 * constructor writes a session bus config that listens in the temporary folder, starts the daemon
 * and keeps the address it announces. connect opens separate connections to that address. The
 * destructor closes GIO's shared session connection, restores the environment and then stops the
 * daemon. A process-wide flag allows only one bus at a time.
 */
#include "support/test_bus.h"

#include <atomic>
#include <fstream>
#include <stdexcept>

namespace vindara::testing {
namespace {

// Set on construction and cleared on a failed start or on destruction. exchange makes the check
// and the set a single step.
std::atomic<bool> bus_alive{false};

// The session bus's own policy, minus the machine's service folders.
std::string bus_config(const std::filesystem::path& folder) {
    // Service activation looks only in the folder's services subfolder. The policy lets any client
    // own any name and receive messages sent to others.
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <keep_umask/>\n"
           "  <listen>unix:dir=" +
           folder.string() +
           "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <servicedir>" +
           (folder / "services").string() +
           "</servicedir>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
}

}  // namespace

TestBus::TestBus() {
    if (bus_alive.exchange(true))
        throw std::runtime_error("only one TestBus may live in a test process");
    try {
        std::filesystem::create_directories(service_dir());
        const auto config = folder_.path() / "bus.conf";
        std::ofstream(config) << bus_config(folder_.path());

        // The daemon stays in the foreground under the held process, and the address it prints
        // comes back as the announcement.
        auto daemon = start_announcing({"dbus-daemon", "--config-file=" + config.string(),
                                        "--nofork", "--nopidfile", "--print-address={fd}"},
                                       folder_.path() / "dbus.log");
        if (!daemon) throw std::runtime_error(daemon.error().message);
        daemon_ = std::move(daemon->process);
        address_ = daemon->announcement;
        env_.set("DBUS_SESSION_BUS_ADDRESS", address_);
    } catch (...) {
        // Clears the flag so a later TestBus can try again after a failed start.
        bus_alive = false;
        throw;
    }
}

TestBus::~TestBus() {
    // GIO ends the process (SIGTERM) when the bus closes the process-wide
    // connection under it; close that connection ourselves first.
    GErrorHolder error;
    auto shared = GObjectPtr<GDBusConnection>::adopt(
        g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (shared) {
        // Closing is done only after exit-on-close is turned off, so the close cannot end the test
        // process.
        g_dbus_connection_set_exit_on_close(shared.get(), FALSE);
        g_dbus_connection_close_sync(shared.get(), nullptr, nullptr);
    }
    env_.restore();
    daemon_.stop();
    bus_alive = false;
}

Result<GObjectPtr<GDBusConnection>> TestBus::connect() const {
    GErrorHolder error;
    // Authenticates as a client and registers as a message bus connection, so each connection gets
    // its own unique name on the test bus.
    auto connection = GObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
    // Failure comes back as an error result rather than an exception, carrying GIO's message.
    if (!connection) return make_error("cannot connect to the test bus: " + error.message());
    return connection;
}

}  // namespace vindara::testing
