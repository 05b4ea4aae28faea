/*
 * Acts as a GlobalShortcuts desktop portal on a test bus, owning "org.freedesktop.portal.Desktop"
 * and answering from a FakeShortcutPortalScript. Impl holds the script, the parsed introspection
 * and, under one mutex, the connections seen so far and the open sessions. serve() exports the
 * Registry and (if scripted) GlobalShortcuts interfaces on the desktop object; every method call,
 * including Close on an exported session object, goes through handle(), which logs it, checks
 * session ownership and tokens, returns a request path and then emits that request's Response
 * signal to the caller. Tests read open_sessions() and fire shortcut signals with activate() or
 * spoof_activation().
 */
#include "support/fake_shortcut_portal.h"

#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include "support/fake_service.h"

namespace vindara::testing {

namespace {

// Parsed once into Impl::node; interface() looks interfaces up here, so a method or property
// absent from this text cannot be exported or called.
constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <method name="ConfigureShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/>
      <arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <signal name="Deactivated">
      <arg type="o" name="session_handle"/>
      <arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.host.portal.Registry">
    <method name="Register">
      <arg type="s" name="app_id" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)xml";

// Makes the sender's unique name usable as one object path element: ":1.42" becomes "1_42".
std::string sender_component(std::string sender) {
    if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
    for (char& c : sender)
        if (c == '.') c = '_';
    return sender;
}

// Accepts only a non-empty run of ASCII letters, digits and underscores, the characters an object
// path element allows, since the token becomes the last element of the request path.
bool valid_token(const std::string& token) {
    if (token.empty()) return false;
    for (char c : token) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Gives "" when there are no options, the key is missing or its value is not a string; the
// borrowed "&s" pointer is copied into the returned std::string while options is still alive.
std::string option_string(GVariant* options, const char* key) {
    const char* value = nullptr;
    if (!options || !g_variant_lookup(options, key, "&s", &value)) return "";
    return value;
}

}  // namespace

// State shared by the bus callbacks and the test thread; the vtables get a pointer to this object
// as their user data.
struct FakeShortcutPortal::Impl {
    Impl(FakeShortcutPortal& owner, FakeShortcutPortalScript scripted)
        : service(owner), script(std::move(scripted)) {}

    FakeShortcutPortal& service;
    FakeShortcutPortalScript script;
    NodeInfoPtr node = parse_introspection(kIntrospection);
    // Guards what follows; the service thread writes it, tests read it.
    mutable std::mutex mutex;
    // Connections that made a portal call (or registered) already.
    std::set<std::string> known_senders;
    // owner is the unique name of the connection that created the session; registration is the
    // export id that Close hands back to unexport_object.
    struct Session {
        std::string owner;
        guint registration = 0;
        GVariantPtr bound;  // a(sa{sv})
    };
    // Keyed by the session object path that CreateSession returned.
    std::map<std::string, Session> sessions;

    GDBusInterfaceInfo* interface(const char* name) const {
        return g_dbus_node_info_lookup_interface(node.get(), name);
    }

    // Static trampoline for every exported interface: the user data is this Impl, and a null
    // sender is passed on as "".
    static void on_method(GDBusConnection*, const char* sender, const char* object_path,
                          const char* interface_name, const char* method, GVariant* parameters,
                          GDBusMethodInvocation* invocation, gpointer data) {
        static_cast<Impl*>(data)->handle(sender ? sender : "", object_path, interface_name, method,
                                         parameters, invocation);
    }

    // Only "version" exists, taken from the script, so a test can present an older portal.
    static GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*,
                                     const char* property, GError** error, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (std::string(property) == "version") return g_variant_new_uint32(self->script.version);
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No such property “%s”",
                    property);
        return nullptr;
    }

    void handle(const std::string& sender, const char* object_path, const char*,
                const std::string& method, GVariant* parameters,
                GDBusMethodInvocation* invocation) {
        // Each argument is kept as printed text in the log.
        FakeShortcutCall call{method, sender, object_path, {}};
        for (gsize i = 0; i < g_variant_n_children(parameters); ++i) {
            GVariantPtr child = GVariantPtr::adopt(g_variant_get_child_value(parameters, i));
            call.arguments.push_back(print_variant(child.get()));
        }
        std::unique_lock lock(mutex);
        // A Close from a connection that does not own the session, or for an unknown path, still
        // succeeds but leaves the session in place.
        if (method == "Close") {
            auto found = sessions.find(object_path);
            if (found != sessions.end() && found->second.owner == sender) {
                service.unexport_object(found->second.registration);
                sessions.erase(found);
            }
            lock.unlock();
            // Logged once the session is gone, so that a test that saw the
            // Close also sees it closed.
            service.log_call(call);
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        }
        // Logged before any check, so rejected calls show in the log too.
        lock.unlock();
        service.log_call(call);
        lock.lock();

        // Register fails for any connection already in known_senders, which includes connections
        // that made an earlier portal call (see the insert below), not just those that registered
        // twice.
        if (method == "Register") {
            if (known_senders.count(sender)) {
                lock.unlock();
                g_dbus_method_invocation_return_dbus_error(
                    invocation, "org.freedesktop.portal.Error.Failed",
                    "Connection already associated with an application ID");
                return;
            }
            known_senders.insert(sender);
            lock.unlock();
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        }
        // Any other call marks the connection as known, so its later Register fails.
        known_senders.insert(sender);

        GVariantPtr options;
        std::string session_path;
        // Each method other than CreateSession takes the session handle first; an unknown path or
        // another connection's session gets NotFound.
        if (method != "CreateSession") {
            const char* path = nullptr;
            g_variant_get_child(parameters, 0, "&o", &path);
            session_path = path;
            auto found = sessions.find(session_path);
            if (found == sessions.end() || found->second.owner != sender) {
                lock.unlock();
                g_dbus_method_invocation_return_dbus_error(
                    invocation, "org.freedesktop.portal.Error.NotFound", "Invalid session");
                return;
            }
        }
        // The options dictionary is the last argument of every method that gets here.
        options = GVariantPtr::adopt(
            g_variant_get_child_value(parameters, g_variant_n_children(parameters) - 1));

        // ConfigureShortcuts belongs to version 2; below that it answers as an unknown method, and
        // it never uses a request or a Response.
        if (method == "ConfigureShortcuts") {
            lock.unlock();
            if (script.version < 2) {
                g_dbus_method_invocation_return_dbus_error(
                    invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                    "No such method “ConfigureShortcuts”");
            } else {
                g_dbus_method_invocation_return_value(invocation, nullptr);
            }
            return;
        }

        const FakeShortcutAnswer& answer = method == "CreateSession"   ? script.create_session
                                           : method == "ListShortcuts" ? script.list_shortcuts
                                                                       : script.bind_shortcuts;
        // A scripted error is returned before the token checks, so no session is created or bound.
        if (answer.error_name) {
            lock.unlock();
            g_dbus_method_invocation_return_dbus_error(invocation, answer.error_name->c_str(),
                                                       "scripted failure");
            return;
        }
        // handle_token is required for every request, and CreateSession also needs
        // session_handle_token; a missing one reads as "" and fails.
        const std::string token = option_string(options.get(), "handle_token");
        if (!valid_token(token) ||
            (method == "CreateSession" &&
             !valid_token(option_string(options.get(), "session_handle_token")))) {
            lock.unlock();
            g_dbus_method_invocation_return_dbus_error(
                invocation, "org.freedesktop.portal.Error.InvalidArgument", "Invalid token");
            return;
        }
        // For sender ":1.42" and token "t1" this is
        // "/org/freedesktop/portal/desktop/request/1_42/t1".
        const std::string request_path =
            "/org/freedesktop/portal/desktop/request/" + sender_component(sender) + "/" + token;

        GVariantPtr results;
        // Scripted results replace the computed ones entirely, so a CreateSession answered this
        // way exports no session and a BindShortcuts changes no binding.
        if (answer.results) {
            results = parse_variant_text(*answer.results);
        } else if (method == "CreateSession") {
            // The session object answers only through on_method (no property getter), so its Close
            // reaches handle().
            const std::string path = "/org/freedesktop/portal/desktop/session/" +
                                     sender_component(sender) + "/" +
                                     option_string(options.get(), "session_handle_token");
            static const GDBusInterfaceVTable vtable{&Impl::on_method, nullptr, nullptr, {}};
            Session session;
            session.owner = sender;
            session.registration = service.export_object(
                path, interface("org.freedesktop.portal.Session"), &vtable, this);
            // A new session starts with the scripted listed_before shortcuts or with an empty
            // list.
            session.bound =
                parse_variant_text(script.listed_before ? *script.listed_before : "@a(sa{sv}) []");
            sessions[path] = std::move(session);
            results = parse_variant_text("{'session_handle': <'" + path + "'>}");
        } else if (method == "ListShortcuts") {
            GVariantBuilder builder;
            g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
            // ListShortcuts returns whatever the session currently holds as bound.
            g_variant_builder_add(&builder, "{sv}", "shortcuts",
                                  sessions[session_path].bound.get());
            results = GVariantPtr::adopt(g_variant_builder_end(&builder));
        } else {
            results = bind(parameters, sessions[session_path]);
        }
        // The lock is dropped before the reply and the signal go out on the bus.
        lock.unlock();

        // The method reply carries the request path first; the Response follows on that path.
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(o)", request_path.c_str()));
        // never_answer leaves the request pending: the path is returned, but no Response comes.
        if (answer.never_answer) return;
        // A scripted body replaces the whole signal body; otherwise it is the scripted response
        // code with the results dictionary.
        GVariantPtr body =
            answer.body
                ? parse_variant_text(*answer.body)
                : GVariantPtr::adopt(g_variant_new("(u@a{sv})", answer.response, results.get()));
        // Sent with the caller as destination, so only that connection receives the Response.
        g_dbus_connection_emit_signal(service.connection(), sender.c_str(), request_path.c_str(),
                                      "org.freedesktop.portal.Request", "Response", body.get(),
                                      nullptr);
    }

    // Every requested shortcut with its preferred trigger as its trigger.
    static GVariantPtr bind(GVariant* parameters, Session& session) {
        // The requested shortcuts are the second argument; e.g. ("open", {"description": "Open",
        // "preferred_trigger": "CTRL+O"}) becomes ("open", {"description": "Open",
        // "trigger_description": "CTRL+O"}), and a missing key yields "".
        GVariantPtr requested = GVariantPtr::adopt(g_variant_get_child_value(parameters, 1));
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
        GVariantIter iter;
        g_variant_iter_init(&iter, requested.get());
        const char* id = nullptr;
        GVariant* properties_raw = nullptr;
        while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties_raw)) {
            GVariantPtr properties = GVariantPtr::adopt(properties_raw);
            const std::string description = option_string(properties.get(), "description");
            const std::string trigger = option_string(properties.get(), "preferred_trigger");
            GVariantBuilder entry;
            g_variant_builder_init(&entry, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&entry, "{sv}", "description",
                                  g_variant_new_string(description.c_str()));
            g_variant_builder_add(&entry, "{sv}", "trigger_description",
                                  g_variant_new_string(trigger.c_str()));
            g_variant_builder_add(&list, "(sa{sv})", id, &entry);
        }
        // The new list replaces any earlier binding and is what a later ListShortcuts returns.
        session.bound = GVariantPtr::adopt(g_variant_builder_end(&list));
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&results, "{sv}", "shortcuts", session.bound.get());
        return GVariantPtr::adopt(g_variant_builder_end(&results));
    }

    // Runs on the service thread through start(); returns the first export failure as text, or ""
    // once all exports succeed. Without script.global_shortcuts only the Registry is exported.
    std::string serve() {
        static const GDBusInterfaceVTable vtable{
            &Impl::on_method, &Impl::on_get_property, nullptr, {}};
        for (const char* served :
             {"org.freedesktop.portal.GlobalShortcuts", "org.freedesktop.host.portal.Registry"}) {
            if (!script.global_shortcuts &&
                std::string(served) == "org.freedesktop.portal.GlobalShortcuts")
                continue;
            std::string problem;
            if (!service.export_object("/org/freedesktop/portal/desktop", interface(served),
                                       &vtable, this, &problem))
                return problem;
        }
        return {};
    }
};

// impl_ is built in the initializer list, before start() runs the lambda that uses it.
FakeShortcutPortal::FakeShortcutPortal(const TestBus& bus, FakeShortcutPortalScript script)
    : FakeBusService(bus, "org.freedesktop.portal.Desktop"),
      impl_(std::make_unique<Impl>(*this, std::move(script))) {
    start("fake-shortcuts", [this] { return impl_->serve(); });
}

// stop() runs in the body, before impl_ is destroyed with the members.
FakeShortcutPortal::~FakeShortcutPortal() {
    stop();
}

// A copy taken under the mutex, in the map's sorted path order.
std::vector<std::string> FakeShortcutPortal::open_sessions() const {
    std::lock_guard lock(impl_->mutex);
    std::vector<std::string> paths;
    for (const auto& [path, session] : impl_->sessions) paths.push_back(path);
    return paths;
}

namespace {

// A fixed timestamp of 1234 and empty options; the session text is sent as an object path.
GVariant* activation_body(const std::string& session, const std::string& id) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    return g_variant_new("(osta{sv})", session.c_str(), id.c_str(), guint64{1234}, &options);
}

}  // namespace

// Broadcast from the desktop object with no destination; the session is not checked against open
// sessions.
void FakeShortcutPortal::activate(const std::string& session, const std::string& id) {
    // A tap, as KDE's portal reports one: activated, then deactivated.
    for (const char* member : {"Activated", "Deactivated"})
        emit_signal("", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.GlobalShortcuts",
                    member, activation_body(session, id));
}

// Passes the same Activated body to spoof_signal for one destination, with no Deactivated after
// it.
void FakeShortcutPortal::spoof_activation(const std::string& destination,
                                          const std::string& session, const std::string& id) {
    spoof_signal(destination, "/org/freedesktop/portal/desktop",
                 "org.freedesktop.portal.GlobalShortcuts", "Activated",
                 activation_body(session, id));
}

}  // namespace vindara::testing
