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

FakePlasmaOsd::FakePlasmaOsd(const TestBus& bus) : FakeBusService(bus, "org.kde.plasmashell") {
    start("fake-plasma-osd", [this] {
        static const NodeInfoPtr node = parse_introspection(kIntrospection);
        static const GDBusInterfaceVTable vtable = {
            &FakePlasmaOsd::on_method_call, nullptr, nullptr, {}};
        std::string problem;
        export_object("/org/kde/osdService", node->interfaces[0], &vtable, this, &problem);
        return problem;
    });
}

FakePlasmaOsd::~FakePlasmaOsd() {
    stop();
}

void FakePlasmaOsd::fail_calls(std::string error_name) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(error_name);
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
    self->log_call({icon, text});
    std::string failure;
    {
        std::lock_guard lock(self->mutex_);
        failure = self->failure_;
    }
    if (failure.empty())
        g_dbus_method_invocation_return_value(invocation, nullptr);
    else
        g_dbus_method_invocation_return_dbus_error(invocation, failure.c_str(),
                                                   "the on-screen display failed (scripted)");
}

}  // namespace vindara::testing
