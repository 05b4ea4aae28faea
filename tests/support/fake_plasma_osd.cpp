#include "support/fake_plasma_osd.h"

namespace vindara::testing {

namespace {

constexpr const char* kIntrospection =
    "<node>"
    "  <interface name='org.kde.osdService'>"
    "    <method name='showText'>"
    "      <arg name='icon' type='s' direction='in'/>"
    "      <arg name='text' type='s' direction='in'/>"
    "    </method>"
    "  </interface>"
    "</node>";

}  // namespace

FakePlasmaOsd::FakePlasmaOsd(const TestBus& bus) {
    service_.start(
        "fake-plasma-osd", [this, &bus] { return serve(bus); }, [this] { finish(); });
}

FakePlasmaOsd::~FakePlasmaOsd() {
    service_.stop();
}

void FakePlasmaOsd::fail_calls(std::string error_name) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(error_name);
}

std::vector<FakePlasmaOsd::Call> FakePlasmaOsd::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void FakePlasmaOsd::on_method_call(GDBusConnection*, const char*, const char*, const char*,
                                   const char* method, GVariant* parameters,
                                   GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakePlasmaOsd*>(data);
    if (g_strcmp0(method, "showText") != 0) {
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no such method");
        return;
    }
    const char* icon = nullptr;
    const char* text = nullptr;
    g_variant_get(parameters, "(&s&s)", &icon, &text);
    std::string failure;
    {
        std::lock_guard lock(self->mutex_);
        self->calls_.push_back({icon, text});
        failure = self->failure_;
    }
    if (failure.empty())
        g_dbus_method_invocation_return_value(invocation, nullptr);
    else
        g_dbus_method_invocation_return_dbus_error(invocation, failure.c_str(),
                                                   "the on-screen display failed (scripted)");
}

// Runs on the service thread, so that method calls are dispatched there.
std::string FakePlasmaOsd::serve(const TestBus& bus) {
    auto connection = bus.connect();
    if (!connection) return connection.error().message;
    connection_ = std::move(*connection);
    NodeInfoPtr node = parse_introspection(kIntrospection);
    GErrorHolder error;
    static const GDBusInterfaceVTable vtable = {
        &FakePlasmaOsd::on_method_call, nullptr, nullptr, {}};
    registration_ =
        g_dbus_connection_register_object(connection_.get(), "/org/kde/osdService",
                                          node->interfaces[0], &vtable, this, nullptr, error.out());
    if (!registration_) return "cannot register the on-screen display: " + error.message();
    if (auto owned = request_bus_name(connection_.get(), "org.kde.plasmashell"); !owned)
        return owned.error().message;
    return {};
}

void FakePlasmaOsd::finish() {
    if (!connection_) return;
    if (registration_) g_dbus_connection_unregister_object(connection_.get(), registration_);
    g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
    connection_.reset();
}

}  // namespace vindara::testing
