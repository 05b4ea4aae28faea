/*
 * Records the bus messages that match the given rules, using a connection of its own that has
 * become a bus monitor. A connection filter, installed before the BecomeMonitor call, turns
 * incoming messages into MonitoredMessage records and swallows them, so GDBus never acts on
 * traffic meant for others. The filter runs on GDBus's worker thread, so the log is guarded by a
 * mutex and readers get copies. calls and wait_for both work on such copies.
 */
#include "support/bus_monitor.h"

#include <stdexcept>

#include "support/process.h"

namespace vindara::testing {

BusMonitor::BusMonitor(const TestBus& bus, const std::vector<std::string>& rules) {
    auto connection = bus.connect();
    if (!connection) throw std::runtime_error(connection.error().message);
    connection_ = std::move(*connection);
    // Keeps the connection's closing from ending the test process.
    g_dbus_connection_set_exit_on_close(connection_.get(), FALSE);
    // Installed before becoming a monitor, so no message arriving after that point can miss the
    // filter.
    filter_ =
        g_dbus_connection_add_filter(connection_.get(), &BusMonitor::on_message, this, nullptr);
    GVariantBuilder list;
    // An empty rule list asks the bus for every message.
    g_variant_builder_init(&list, G_VARIANT_TYPE_STRING_ARRAY);
    for (const auto& rule : rules) g_variant_builder_add(&list, "s", rule.c_str());
    GErrorHolder error;
    // The flags argument of BecomeMonitor must be zero.
    auto reply = GVariantPtr::adopt(g_dbus_connection_call_sync(
        connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus.Monitoring", "BecomeMonitor", g_variant_new("(asu)", &list, 0u),
        nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
    if (!reply) throw std::runtime_error("the bus refused a monitor: " + error.message());
}

BusMonitor::~BusMonitor() {
    // The filter is removed first, so it can no longer run with a pointer to this object.
    g_dbus_connection_remove_filter(connection_.get(), filter_);
    g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
}

GDBusMessage* BusMonitor::on_message(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                     gpointer data) {
    // Outgoing messages, such as our own BecomeMonitor call, pass through unchanged.
    if (!incoming) return message;
    // Replies to our own BecomeMonitor call go on to GDBus; everything seen
    // as a monitor is ours alone: GDBus must not answer a method call that
    // was meant for someone else, and a monitor may send nothing anyway.
    if (g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_RETURN &&
        !g_dbus_message_get_interface(message))
        return message;
    // Dropped here: a filter that returns nothing takes the message's reference.
    auto owned = GObjectPtr<GDBusMessage>::adopt(message);
    auto* self = static_cast<BusMonitor*>(data);
    auto text = [](const char* value) { return std::string(value ? value : ""); };
    MonitoredMessage seen{text(g_dbus_message_get_interface(message)),
                          text(g_dbus_message_get_member(message)),
                          text(g_dbus_message_get_path(message)), GVariantPtr()};
    // Takes a reference of its own, so the body outlives the message dropped on return.
    if (GVariant* body = g_dbus_message_get_body(message)) seen.body = GVariantPtr::retain(body);
    // Method returns and errors carry no member and are dropped without a record; calls and
    // signals are kept.
    if (!seen.member.empty()) {
        std::lock_guard lock(self->mutex_);
        self->messages_.push_back(std::move(seen));
    }
    return nullptr;
}

std::vector<MonitoredMessage> BusMonitor::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

std::vector<MonitoredMessage> BusMonitor::calls(const std::string& member) const {
    std::vector<MonitoredMessage> result;
    // Works on a private copy, so moving entries out of it leaves the log untouched.
    for (auto& message : messages()) {
        if (message.member == member) result.push_back(std::move(message));
    }
    return result;
}

bool BusMonitor::wait_for(const std::function<bool(const std::vector<MonitoredMessage>&)>& done,
                          std::chrono::milliseconds timeout) const {
    // Each check takes a fresh copy, so messages logged during the wait count.
    return wait_until(timeout, [&] { return done(messages()); });
}

}  // namespace vindara::testing
