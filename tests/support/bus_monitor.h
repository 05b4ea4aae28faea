#pragma once
// Watches the test bus as a monitor (org.freedesktop.DBus.Monitoring): the
// messages matching its rules are logged, whoever sent them to whom. For
// seeing what a real service did for us, e.g. whether the portal asked its
// back-end with restore data or was about to show its chooser.

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/test_bus.h"
#include "utilities/glib_ptr.h"

namespace vindara::testing {

struct MonitoredMessage {
    std::string interface;
    std::string member;
    std::string path;
    GVariantPtr body;  // may be empty
};

class BusMonitor {
  public:
    // `rules` are D-Bus match rules, e.g.
    // "type='method_call',interface='org.freedesktop.impl.portal.ScreenCast'".
    // Throws std::runtime_error when the bus refuses the monitor.
    BusMonitor(const TestBus& bus, const std::vector<std::string>& rules);
    ~BusMonitor();
    BusMonitor(const BusMonitor&) = delete;
    BusMonitor& operator=(const BusMonitor&) = delete;

    std::vector<MonitoredMessage> messages() const;
    // Messages of that member, in the order they were seen.
    std::vector<MonitoredMessage> calls(const std::string& member) const;
    bool wait_for(const std::function<bool(const std::vector<MonitoredMessage>&)>& done,
                  std::chrono::milliseconds timeout) const;

  private:
    static GDBusMessage* on_message(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                    gpointer self);

    GObjectPtr<GDBusConnection> connection_;
    guint filter_ = 0;
    mutable std::mutex mutex_;
    std::vector<MonitoredMessage> messages_;
};

}  // namespace vindara::testing
