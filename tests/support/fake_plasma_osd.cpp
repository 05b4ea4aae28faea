/*
 * Serves showText for org.kde.osdService on a service thread that the constructor starts. Each
 * call is logged first, then answered at once or parked in held_ while hold_ is set. The scripted
 * error name, the hold flag and the held list are shared between the test thread and the handler,
 * always under mutex_. Replies are always sent after the lock is released. release_held and the
 * destructor both take the held list out under the lock and answer it afterwards; the destructor
 * does so with NoReply once stop() has returned.
 */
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
        // Kept static, so it is parsed only once and outlives every instance of the fake.
        static const NodeInfoPtr node = parse_introspection(kIntrospection);
        // The instance travels as user data, so the static handler can reach this fake's state.
        static const GDBusInterfaceVTable vtable = {
            &FakePlasmaOsd::on_method_call, nullptr, nullptr, {}};
        // Whatever text the export leaves here is what the lambda hands back to start(); empty
        // means the object was exported.
        std::string problem;
        export_object("/org/kde/osdService", node->interfaces[0], &vtable, this, &problem);
        return problem;
    });
}

FakePlasmaOsd::~FakePlasmaOsd() {
    // Stopping first means the list swapped out below is final, because nothing can add to held_
    // afterwards.
    stop();
    // No handler runs any more; the connection is still open.
    std::vector<GDBusMethodInvocation*> held;
    {
        std::lock_guard lock(mutex_);
        // The list is taken under the lock, and the calls are answered outside it, so mutex_ is
        // never held while GDBus sends replies.
        held.swap(held_);
    }
    // Held calls get NoReply rather than failure_, so a caller still waiting always sees an error,
    // even when no failure was scripted.
    for (GDBusMethodInvocation* invocation : held)
        answer(invocation, "org.freedesktop.DBus.Error.NoReply");
}

void FakePlasmaOsd::fail_calls(std::string error_name) {
    std::lock_guard lock(mutex_);
    // This also applies to calls that are already held, because release_held reads failure_ only
    // when it releases them.
    failure_ = std::move(error_name);
}

void FakePlasmaOsd::hold_calls() {
    std::lock_guard lock(mutex_);
    // Stays set until release_held; calls answered before this are not affected.
    hold_ = true;
}

std::size_t FakePlasmaOsd::held_count() const {
    std::lock_guard lock(mutex_);
    return held_.size();
}

// failure_ is copied under the same lock as the swap, so every released call gets the same answer
// even if fail_calls runs at the same time.
void FakePlasmaOsd::release_held() {
    std::vector<GDBusMethodInvocation*> held;
    std::string failure;
    {
        std::lock_guard lock(mutex_);
        hold_ = false;
        held.swap(held_);
        failure = failure_;
    }
    for (GDBusMethodInvocation* invocation : held) answer(invocation, failure);
}

void FakePlasmaOsd::answer(GDBusMethodInvocation* invocation, const std::string& failure) {
    // An empty failure means success. showText has no out arguments, so the reply is an empty
    // tuple.
    if (failure.empty())
        g_dbus_method_invocation_return_value(invocation, nullptr);
    else
        g_dbus_method_invocation_return_dbus_error(invocation, failure.c_str(),
                                                   "the on-screen display failed (scripted)");
}

void FakePlasmaOsd::on_method_call(GDBusConnection*, const char*, const char*, const char*,
                                   const char* method, GVariant* parameters,
                                   GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakePlasmaOsd*>(data);
    // Any other member name is refused with UnknownMethod and is not logged.
    if (g_strcmp0(method, "showText") != 0) {
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no such method");
        return;
    }
    const char* icon = nullptr;
    const char* text = nullptr;
    // &s borrows the strings from parameters. They are copied into the PlasmaOsdCall strings
    // before parameters can go away.
    g_variant_get(parameters, "(&s&s)", &icon, &text);
    // Logging comes before the hold check, so held calls still appear in the log.
    self->log_call({icon, text});
    std::string failure;
    {
        std::lock_guard lock(self->mutex_);
        if (self->hold_) {
            // The invocation stays unanswered until release_held or the destructor answers it.
            self->held_.push_back(invocation);
            return;
        }
        // The error name is copied under the lock, so the reply below is sent without holding
        // mutex_.
        failure = self->failure_;
    }
    self->answer(invocation, failure);
}

// Every display and session variable is cleared, which leaves XDG_CURRENT_DESKTOP=KDE as the only
// desktop hint.
void use_kde_session_without_display(ScopedEnv& env) {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "KDE_FULL_SESSION",
                             "KDE_SESSION_VERSION", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION"})
        env.unset(name);
    env.set("XDG_CURRENT_DESKTOP", "KDE");
}

}  // namespace vindara::testing
