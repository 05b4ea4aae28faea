/*
 * Serves the StatusNotifierWatcher interface on the test bus and logs each item registration. Each
 * registration is answered at once, with a scripted error, or held and answered later. The
 * constructor exports the object through the base service's start(), and on_method_call answers
 * bus calls while the test changes the script. mutex_ guards refusal_, hold_ and held_ between the
 * two. Held invocations are answered by release_held(), or as errors by the destructor after
 * stop(). call_item() reaches the last registered item through the other client connection and
 * waits for its reply.
 */
#include "support/fake_tray_watcher.h"

namespace vindara::testing {

namespace {

// Both declared methods take a single string, which on_method_call relies on when it reads the
// parameters.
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

FakeTrayWatcher::FakeTrayWatcher(const TestBus& bus)
    : FakeBusService(bus, "org.kde.StatusNotifierWatcher") {
    start("fake-tray-watch", [this] {
        // Static, so the introspection is parsed once and the node and vtable are shared by every
        // instance.
        static const NodeInfoPtr node = parse_introspection(kIntrospection);
        static const GDBusInterfaceVTable vtable = {
            &FakeTrayWatcher::on_method_call, nullptr, nullptr, {}};
        std::string problem;
        export_object("/StatusNotifierWatcher", node->interfaces[0], &vtable, this, &problem);
        return problem;
    });
}

// stop() runs first so no handler can add to held_ while it is emptied. Every held caller then
// gets a NoReply error instead of waiting for its own timeout.
FakeTrayWatcher::~FakeTrayWatcher() {
    stop();
    // No handler runs any more; the connection is still open.
    std::vector<GDBusMethodInvocation*> held;
    {
        std::lock_guard lock(mutex_);
        held.swap(held_);
    }
    for (GDBusMethodInvocation* invocation : held)
        answer(invocation, "org.freedesktop.DBus.Error.NoReply");
}

void FakeTrayWatcher::hold_registrations() {
    std::lock_guard lock(mutex_);
    hold_ = true;
}

std::size_t FakeTrayWatcher::held_count() const {
    std::lock_guard lock(mutex_);
    return held_.size();
}

// The held list is taken under the lock but answered outside it. A registration arriving meanwhile
// sees hold_ false and is answered at once. The refusal used is the one scripted at release time,
// not at arrival.
void FakeTrayWatcher::release_held() {
    std::vector<GDBusMethodInvocation*> held;
    std::string refusal;
    {
        std::lock_guard lock(mutex_);
        hold_ = false;
        held.swap(held_);
        refusal = refusal_;
    }
    for (GDBusMethodInvocation* invocation : held) answer(invocation, refusal);
}

// An empty refusal answers with success and no values; otherwise the text is sent as the D-Bus
// error name.
void FakeTrayWatcher::answer(GDBusMethodInvocation* invocation, const std::string& refusal) {
    if (refusal.empty())
        g_dbus_method_invocation_return_value(invocation, nullptr);
    else
        g_dbus_method_invocation_return_dbus_error(invocation, refusal.c_str(),
                                                   "the watcher refused the item (scripted)");
}

void FakeTrayWatcher::refuse_registrations(std::string error_name) {
    std::lock_guard lock(mutex_);
    refusal_ = std::move(error_name);
}

void FakeTrayWatcher::on_method_call(GDBusConnection*, const char* sender, const char*, const char*,
                                     const char* method, GVariant* parameters,
                                     GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeTrayWatcher*>(data);
    const char* service = nullptr;
    // The "&s" form borrows the string from the parameters for the length of this call; log_call
    // stores it as a std::string.
    g_variant_get(parameters, "(&s)", &service);
    // A RegisterStatusNotifierHost call is answered with success and is not logged, held or
    // refused.
    if (g_strcmp0(method, "RegisterStatusNotifierItem") != 0) {
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    self->log_call({method, service, sender});
    std::string refusal;
    {
        std::lock_guard lock(self->mutex_);
        // A held invocation stays unanswered; its pointer waits in held_ until release_held() or
        // the destructor returns a reply for it.
        if (self->hold_) {
            self->held_.push_back(invocation);
            return;
        }
        refusal = self->refusal_;
    }
    answer(invocation, refusal);
}

Result<GVariantPtr> FakeTrayWatcher::call_item(const std::string& path,
                                               const std::string& interface,
                                               const std::string& method,
                                               GVariant* parameters) const {
    // A copy of the log, so the last entry cannot change while the call below waits.
    const std::vector<Registration> registered = registrations();
    if (registered.empty()) {
        // The parameters are taken into a GVariantPtr and dropped, so this early return does not
        // leave them unconsumed as the call below would have consumed them.
        GVariantPtr dropped = GVariantPtr::adopt(parameters);
        return make_error("no item has registered");
    }
    const Registration& last = registered.back();
    // An item registered by object path is reached at its sender's unique name, one registered by
    // bus name at that name. For example, "/StatusNotifierItem" sent by ":1.42" makes the call go
    // to ":1.42".
    const std::string service = last.service.starts_with('/') ? last.sender : last.service;
    GErrorHolder error;
    // No reply type is given, so any reply shape is accepted; the wait is at most 10000 ms.
    GVariantPtr reply = GVariantPtr::adopt(g_dbus_connection_call_sync(
        other_client(), service.c_str(), path.c_str(), interface.c_str(), method.c_str(),
        parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, error.out()));
    if (!reply) return make_error(error.message());
    return reply;
}

Result<GVariantPtr> FakeTrayWatcher::item_properties() const {
    auto reply = call_item("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                           g_variant_new("(s)", "org.kde.StatusNotifierItem"));
    if (!reply) return reply;
    // GetAll replies "(a{sv})"; child 0 unwraps the tuple to the bare a{sv}.
    return GVariantPtr::adopt(g_variant_get_child_value(reply->get(), 0));
}

Result<GVariantPtr> FakeTrayWatcher::call_menu(const std::string& method,
                                               GVariant* parameters) const {
    return call_item("/MenuBar", "com.canonical.dbusmenu", method, parameters);
}

}  // namespace vindara::testing
