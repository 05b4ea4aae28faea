#include "support/fake_tray_watcher.h"

namespace vindara::testing {

namespace {

constexpr const char* kIntrospection =
    "<node>"
    "  <interface name='org.kde.StatusNotifierWatcher'>"
    "    <method name='RegisterStatusNotifierItem'>"
    "      <arg name='service' type='s' direction='in'/>"
    "    </method>"
    "    <method name='RegisterStatusNotifierHost'>"
    "      <arg name='service' type='s' direction='in'/>"
    "    </method>"
    "    <property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "    <property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "    <property name='ProtocolVersion' type='i' access='read'/>"
    "  </interface>"
    "</node>";

}  // namespace

FakeTrayWatcher::FakeTrayWatcher(const TestBus& bus) {
    auto host = bus.connect();
    if (!host) throw std::runtime_error(host.error().message);
    host_ = std::move(*host);
    service_.start(
        "fake-tray-watch", [this, &bus] { return serve(bus); }, [this] { finish(); });
}

FakeTrayWatcher::~FakeTrayWatcher() {
    service_.stop();
    if (host_) g_dbus_connection_close_sync(host_.get(), nullptr, nullptr);
}

void FakeTrayWatcher::refuse_registrations(std::string error_name) {
    std::lock_guard lock(mutex_);
    refusal_ = std::move(error_name);
}

std::vector<FakeTrayWatcher::Registration> FakeTrayWatcher::registrations() const {
    std::lock_guard lock(mutex_);
    return registrations_;
}

void FakeTrayWatcher::on_method_call(GDBusConnection*, const char* sender, const char*, const char*,
                                     const char* method, GVariant* parameters,
                                     GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeTrayWatcher*>(data);
    const char* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") != 0) {
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    std::string refusal;
    {
        std::lock_guard lock(self->mutex_);
        self->registrations_.push_back({service, sender});
        refusal = self->refusal_;
    }
    if (refusal.empty())
        g_dbus_method_invocation_return_value(invocation, nullptr);
    else
        g_dbus_method_invocation_return_dbus_error(invocation, refusal.c_str(),
                                                   "the watcher refused the item (scripted)");
}

std::string FakeTrayWatcher::serve(const TestBus& bus) {
    auto connection = bus.connect();
    if (!connection) return connection.error().message;
    connection_ = std::move(*connection);
    NodeInfoPtr node = parse_introspection(kIntrospection);
    GErrorHolder error;
    static const GDBusInterfaceVTable vtable = {
        &FakeTrayWatcher::on_method_call, nullptr, nullptr, {}};
    registration_ =
        g_dbus_connection_register_object(connection_.get(), "/StatusNotifierWatcher",
                                          node->interfaces[0], &vtable, this, nullptr, error.out());
    if (!registration_) return "cannot register the watcher: " + error.message();
    if (auto owned = request_bus_name(connection_.get(), "org.kde.StatusNotifierWatcher"); !owned)
        return owned.error().message;
    return {};
}

void FakeTrayWatcher::finish() {
    if (!connection_) return;
    if (registration_) g_dbus_connection_unregister_object(connection_.get(), registration_);
    g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
    connection_.reset();
}

Result<GVariantPtr> FakeTrayWatcher::call_item(const std::string& path,
                                               const std::string& interface,
                                               const std::string& method,
                                               GVariant* parameters) const {
    std::string service;
    {
        std::lock_guard lock(mutex_);
        if (registrations_.empty()) {
            GVariantPtr dropped = GVariantPtr::adopt(parameters);
            return make_error("no item has registered");
        }
        const Registration& last = registrations_.back();
        service = last.service.starts_with('/') ? last.sender : last.service;
    }
    GErrorHolder error;
    GVariantPtr reply = GVariantPtr::adopt(g_dbus_connection_call_sync(
        host_.get(), service.c_str(), path.c_str(), interface.c_str(), method.c_str(), parameters,
        nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, error.out()));
    if (!reply) return make_error(error.message());
    return reply;
}

Result<GVariantPtr> FakeTrayWatcher::item_properties() const {
    auto reply = call_item("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                           g_variant_new("(s)", "org.kde.StatusNotifierItem"));
    if (!reply) return reply;
    return GVariantPtr::adopt(g_variant_get_child_value(reply->get(), 0));
}

Result<GVariantPtr> FakeTrayWatcher::call_menu(const std::string& method,
                                               GVariant* parameters) const {
    return call_item("/MenuBar", "com.canonical.dbusmenu", method, parameters);
}

}  // namespace vindara::testing
