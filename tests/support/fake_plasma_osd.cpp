#include "support/fake_plasma_osd.h"

#include <stdexcept>

#include "utilities/thread.h"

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

Result<Unit> request_bus_name(GDBusConnection* connection, const std::string& name) {
    GErrorHolder error;
    constexpr guint32 kDoNotQueue = 4;
    constexpr guint32 kPrimaryOwner = 1;
    auto reply = GVariantPtr::adopt(g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
    if (!reply) return make_error("RequestName " + name + ": " + error.message());
    guint32 answer = 0;
    g_variant_get(reply.get(), "(u)", &answer);
    if (answer != kPrimaryOwner) return make_error("the name " + name + " is taken");
    return Unit{};
}

BusNameOwner::BusNameOwner(const TestBus& bus, const std::string& name) {
    auto connection = bus.connect();
    if (!connection) throw std::runtime_error(connection.error().message);
    connection_ = std::move(*connection);
    if (auto owned = request_bus_name(connection_.get(), name); !owned)
        throw std::runtime_error(owned.error().message);
}

FakePlasmaOsd::FakePlasmaOsd(const TestBus& bus)
    : context_(g_main_context_new()), loop_(g_main_loop_new(context_.get(), FALSE)) {
    std::promise<std::string> ready;
    auto setup = ready.get_future();
    auto thread = spawn_thread("fake-plasma-osd", [this, &bus, &ready] {
        g_main_context_push_thread_default(context_.get());
        serve(bus, ready);
        g_main_context_pop_thread_default(context_.get());
    });
    if (!thread) throw std::runtime_error(thread.error().message);
    thread_ = std::move(*thread);
    if (const auto error = setup.get(); !error.empty()) {
        thread_.join();
        throw std::runtime_error(error);
    }
}

FakePlasmaOsd::~FakePlasmaOsd() {
    // Queued on the fake's own context, so the quit cannot be lost even if
    // the loop has not started running yet.
    g_main_context_invoke(
        context_.get(),
        [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        loop_.get());
    thread_.join();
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

// Runs on the serving thread with its context as the thread default, so that
// method calls are dispatched there; returns when the loop is told to quit.
void FakePlasmaOsd::serve(const TestBus& bus, std::promise<std::string>& ready) {
    auto connection = bus.connect();
    if (!connection) {
        ready.set_value(connection.error().message);
        return;
    }
    GErrorHolder error;
    std::unique_ptr<GDBusNodeInfo, decltype(&g_dbus_node_info_unref)> node(
        g_dbus_node_info_new_for_xml(kIntrospection, error.out()), &g_dbus_node_info_unref);
    static const GDBusInterfaceVTable vtable = {
        &FakePlasmaOsd::on_method_call, nullptr, nullptr, {}};
    const guint registration =
        g_dbus_connection_register_object(connection->get(), "/org/kde/osdService",
                                          node->interfaces[0], &vtable, this, nullptr, error.out());
    if (!registration) {
        ready.set_value("cannot register the on-screen display: " + error.message());
        return;
    }
    if (auto owned = request_bus_name(connection->get(), "org.kde.plasmashell"); !owned) {
        ready.set_value(owned.error().message);
        return;
    }
    ready.set_value({});
    g_main_loop_run(loop_.get());
    g_dbus_connection_unregister_object(connection->get(), registration);
    g_dbus_connection_close_sync(connection->get(), nullptr, nullptr);
}

}  // namespace vindara::testing
