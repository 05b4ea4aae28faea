/*
 * Plays the desktop portal's ScreenCast or Screenshot side on a test bus. The constructor exports
 * one interface at /org/freedesktop/portal/desktop on the service thread. Every method call goes
 * through Impl::handle, which logs it, checks the session, picks the scripted answer for that
 * member, replies with a request path and then emits Request.Response to the caller. Sessions and
 * restore grants are touched only on the portal's thread; the issued-token list is shared with the
 * test thread under Impl::mutex. A session must come from CreateSession before SelectSources and
 * Start accept it, and a restore token skips the dialog only after SelectSources redeems it.
 */
#include "support/fake_portal.h"

#include <map>
#include <set>
#include <stdexcept>

#include "support/fake_service.h"

namespace vindara::testing {

namespace {

constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.portal.ScreenCast">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="SelectSources">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <property name="AvailableSourceTypes" type="u" access="read"/>
    <property name="AvailableCursorModes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Screenshot">
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

// Turns a unique name into a path element, because object path elements allow neither ':' nor '.';
// for example ':1.42' becomes '1_42'.
std::string sender_component(std::string sender) {
    if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
    for (char& c : sender) {
        if (c == '.') c = '_';
    }
    return sender;
}

}  // namespace

struct FakePortal::Impl {
    Impl(FakePortal& owner, FakePortalScript scripted)
        : service(owner), script(std::move(scripted)) {}

    FakePortal& service;
    FakePortalScript script;
    // interface() looks up both the portal object's interface and each session object's interface
    // in this tree.
    NodeInfoPtr node = parse_introspection(kIntrospection);

    // Guards issued_tokens only, the one piece of state the test thread reads while the portal is
    // running.
    mutable std::mutex mutex;
    std::vector<std::string> issued_tokens;

    // Touched on the portal's thread only.
    struct Session {
        std::string sender;
        // The token whose grant SelectSources redeemed: Start asks nobody.
        std::optional<std::string> restored;
        // Taken from SelectSources; while it stays 0, Start grants no token.
        std::uint32_t persist_mode = 0;
    };
    // Close erases the entry, so later SelectSources or Start calls on that path are refused as
    // not the caller's session.
    std::map<std::string, Session> sessions;  // by object path
    // "SENDER/TOKEN" of every grant not yet redeemed. The portal keys them by
    // the connection's unique name, which the bus never hands out twice, so a
    // grant dies with the connection that received it.
    std::set<std::string> grants;

    void log(FakePortalCall call) { service.log_call(std::move(call)); }

    static void refuse(GDBusMethodInvocation* invocation, const char* name, const char* message) {
        g_dbus_method_invocation_return_dbus_error(invocation, name, message);
    }

    // What the real portal refuses before it looks at a request: a session
    // that is not the caller's, and SelectSources options it cannot take.
    // True when the call was answered with an error.
    bool refused(const std::string& sender, const std::string& method,
                 const std::string& session_path, GVariant* options,
                 GDBusMethodInvocation* invocation) {
        // A missing path and another connection's session get the same AccessDenied reply.
        auto session = sessions.find(session_path);
        if (session == sessions.end() || session->second.sender != sender) {
            refuse(invocation, "org.freedesktop.DBus.Error.AccessDenied", "Invalid session");
            return true;
        }
        if (method != "SelectSources") return false;
        const char* token = nullptr;
        // Only a token that is present and is not a UUID gets refused; a call with no token
        // passes.
        if (g_variant_lookup(options, "restore_token", "&s", &token) &&
            !g_uuid_string_is_valid(token)) {
            refuse(invocation, "org.freedesktop.portal.Error.InvalidArgument",
                   "Restore token is not a valid UUID string");
            return true;
        }
        guint32 persist_mode = 0;
        // Modes 0, 1 and 2 pass. For example, persist_mode 3 is refused here, so select_sources
        // never records it.
        if (g_variant_lookup(options, "persist_mode", "u", &persist_mode) && persist_mode > 2) {
            refuse(invocation, "org.freedesktop.portal.Error.InvalidArgument",
                   "Invalid persist mode");
            return true;
        }
        return false;
    }

    // SelectSources: a grant of this caller's is redeemed, and gone until
    // the session starts.
    void select_sources(const std::string& sender, Session& session, GVariant* options) {
        guint32 persist_mode = 0;
        // When persist_mode is absent, the session keeps its earlier value.
        if (g_variant_lookup(options, "persist_mode", "u", &persist_mode))
            session.persist_mode = persist_mode;
        const char* token = nullptr;
        // erase returns how many entries it removed, so the token is recorded only when this
        // sender held that exact grant. A second SelectSources with the same token finds nothing,
        // and a token issued to another connection never matches.
        if (g_variant_lookup(options, "restore_token", "&s", &token) &&
            grants.erase(sender + "/" + token) > 0)
            session.restored = token;
    }

    // Start: asks the user unless a grant was redeemed. A session that asked
    // to persist is granted the token it was restored with, else a new one.
    std::optional<std::string> start(const std::string& sender, const std::string& session_path,
                                     const FakePortalAnswer& answer) {
        // The entry already exists here, because handle ran refused() on this path before calling
        // start().
        Session& session = sessions[session_path];
        // dialogs_shown counts these log entries; a restored session never adds one.
        if (!session.restored) log(FakePortalCall{"dialog_shown", sender, session_path, {}, {}});
        // No token is granted after a non-zero response, when the script turns tokens off, or when
        // the session asked for mode 0.
        if (answer.response != 0 || !script.issue_restore_token || session.persist_mode == 0)
            return std::nullopt;
        // A restored session is granted its old token again. For example, a grant "S/T" redeemed
        // by SelectSources is inserted again as "S/T", so T works once more on the next run.
        std::string token =
            session.restored ? *session.restored : GCharPtr::adopt(g_uuid_string_random()).text();
        grants.insert(sender + "/" + token);
        // Only the shared list needs the lock; grants and sessions stay on this thread.
        std::lock_guard lock(mutex);
        issued_tokens.push_back(token);
        return token;
    }

    GDBusInterfaceInfo* interface(const char* name) const {
        return g_dbus_node_info_lookup_interface(node.get(), name);
    }

    // data is the Impl that was passed as user data when the object was exported.
    static void on_method(GDBusConnection*, const char* sender, const char* object_path,
                          const char*, const char* method, GVariant* parameters,
                          GDBusMethodInvocation* invocation, gpointer data) {
        static_cast<Impl*>(data)->handle(sender, object_path, method, parameters, invocation);
    }

    static GVariant* on_get_property(GDBusConnection*, const char* sender, const char* object_path,
                                     const char* interface_name, const char* property,
                                     GError** error, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // Property reads are logged as "Get" calls, with the interface and property name as
        // arguments.
        FakePortalCall call{"Get", sender ? sender : "", object_path, {}, {}};
        call.arguments = {interface_name, property};
        self->log(std::move(call));
        const std::string name = property;
        if (name == "version") return g_variant_new_uint32(self->script.version);
        if (name == "AvailableSourceTypes") return g_variant_new_uint32(self->script.source_types);
        // AvailableCursorModes exists only when the script sets it; otherwise it is refused like
        // any unknown property.
        if (name == "AvailableCursorModes" && self->script.cursor_modes) {
            return g_variant_new_uint32(*self->script.cursor_modes);
        }
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No such property “%s”",
                    property);
        return nullptr;
    }

    // For example, sender ':1.7' with token 't1' gives .../session/1_7/t1.
    std::string session_path(const std::string& sender, const std::string& token) const {
        return "/org/freedesktop/portal/desktop/session/" + sender_component(sender) + "/" + token;
    }

    static std::string option_string(GVariant* options, const char* key) {
        const char* value = nullptr;
        // A missing key yields an empty string, so a request without handle_token gets a request
        // path that ends in '/'.
        if (!g_variant_lookup(options, key, "&s", &value)) return "";
        return value;
    }

    void handle(const char* sender_raw, const char* object_path, const char* method_raw,
                GVariant* parameters, GDBusMethodInvocation* invocation) {
        const std::string sender = sender_raw ? sender_raw : "";
        const std::string method = method_raw;
        FakePortalCall call{method, sender, object_path, {}, {}};

        // Close takes no arguments, so it is handled before option parsing. Closing an unknown
        // path still succeeds.
        if (method == "Close") {
            log(std::move(call));
            sessions.erase(object_path);
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        }

        GVariantPtr options;
        // The a{sv} argument becomes the options; every other argument is printed into
        // call.arguments in order, such as Start's session handle and parent window.
        for (gsize i = 0; i < g_variant_n_children(parameters); ++i) {
            GVariantPtr child = GVariantPtr::adopt(g_variant_get_child_value(parameters, i));
            if (g_variant_is_of_type(child.get(), G_VARIANT_TYPE_VARDICT)) {
                options = child;
            } else {
                call.arguments.push_back(print_variant(child.get()));
            }
        }
        GVariantIter iter;
        g_variant_iter_init(&iter, options.get());
        const char* key = nullptr;
        GVariant* value = nullptr;
        // g_variant_iter_next hands over a reference to each value, and owned releases it.
        while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
            GVariantPtr owned = GVariantPtr::adopt(value);
            call.options.emplace_back(key, print_variant(owned.get()));
        }
        // Logging comes before the session check, so refused calls still appear in the log.
        log(std::move(call));

        std::string session_handle;
        if (method != "CreateSession") {
            const char* handle = nullptr;
            // Every remaining method takes the session handle as its first argument.
            g_variant_get_child(parameters, 0, "&o", &handle);
            session_handle = handle;
            if (refused(sender, method, session_handle, options.get(), invocation)) return;
        }

        // Close has already returned, so any member other than the first two uses the Start
        // script.
        const FakePortalAnswer& answer = method == "CreateSession"   ? script.create_session
                                         : method == "SelectSources" ? script.select_sources
                                                                     : script.start;
        // A scripted error replaces both the reply and the Response signal, and it skips all
        // session and grant bookkeeping.
        if (answer.error_name) {
            g_dbus_method_invocation_return_dbus_error(invocation, answer.error_name->c_str(),
                                                       answer.error_message.c_str());
            return;
        }

        const std::string request_path = "/org/freedesktop/portal/desktop/request/" +
                                         sender_component(sender) + "/" +
                                         option_string(options.get(), "handle_token");
        // This runs even when the Response is later withheld or carries a non-zero code, so the
        // grant is redeemed either way.
        if (method == "SelectSources")
            select_sources(sender, sessions[session_handle], options.get());
        std::optional<std::string> restore_token;
        if (method == "Start") restore_token = start(sender, session_handle, answer);

        GVariantPtr results;
        // Scripted results replace the built ones. For CreateSession this also means no session
        // object is exported or recorded, so later calls on that session are refused.
        if (answer.results) {
            results = parse_variant_text(*answer.results);
        } else if (method == "CreateSession") {
            const std::string path =
                session_path(sender, option_string(options.get(), "session_handle_token"));
            export_session(path);
            // The session is recorded with this sender, so SelectSources and Start from any other
            // connection are refused.
            sessions[path] = Session{sender, std::nullopt, 0};
            results = parse_variant_text("{'session_handle': <'" + path + "'>}");
        } else if (method == "Start") {
            GVariantBuilder builder;
            g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
            GVariantBuilder properties;
            g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&properties, "{sv}", "position", g_variant_new("(ii)", 0, 0));
            g_variant_builder_add(&properties, "{sv}", "size",
                                  g_variant_new("(ii)", script.width, script.height));
            // A single stream at (0, 0) with source type 1, sized from the script and numbered by
            // node_id.
            g_variant_builder_add(&properties, "{sv}", "source_type", g_variant_new_uint32(1));
            GVariantBuilder streams;
            g_variant_builder_init(&streams, G_VARIANT_TYPE("a(ua{sv})"));
            g_variant_builder_add(&streams, "(ua{sv})", script.node_id, &properties);
            g_variant_builder_add(&builder, "{sv}", "streams", g_variant_builder_end(&streams));
            if (restore_token) {
                g_variant_builder_add(&builder, "{sv}", "restore_token",
                                      g_variant_new_string(restore_token->c_str()));
            }
            results = GVariantPtr::adopt(g_variant_builder_end(&builder));
        } else {
            results = parse_variant_text("@a{sv} {}");
        }

        // The method reply is sent before any Response on the same connection, so the caller sees
        // the request path first.
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(o)", request_path.c_str()));
        // The spoof goes out after the reply but before the genuine Response, and it goes out even
        // when that Response is withheld.
        if (method == "Start" && script.spoofed_start_node)
            send_spoofed_response(sender, request_path);
        if (answer.withhold) return;
        // A scripted body of any signature replaces the usual (u a{sv}) pair.
        GVariantPtr body =
            answer.body
                ? parse_variant_text(*answer.body)
                : GVariantPtr::adopt(g_variant_new("(u@a{sv})", answer.response, results.get()));
        // The destination is the caller's unique name, so only that connection receives the
        // signal.
        g_dbus_connection_emit_signal(service.connection(), sender.c_str(), request_path.c_str(),
                                      "org.freedesktop.portal.Request", "Response", body.get(),
                                      nullptr);
    }

    // A well-formed success from the wrong sender, flushed so that it reaches
    // the caller before the portal's own answer.
    void send_spoofed_response(const std::string& destination, const std::string& request_path) {
        // Same shape as the real Start results, but with size (1, 1) and a fixed restore token, so
        // any value taken from it can be told apart from the genuine answer.
        const std::string body = "(uint32 0, {'streams': <[(uint32 " +
                                 std::to_string(*script.spoofed_start_node) +
                                 ", {'size': <(1, 1)>, 'source_type': <uint32 1>})]>, "
                                 "'restore_token': <'spoofed-token'>})";
        g_dbus_connection_emit_signal(service.other_client(), destination.c_str(),
                                      request_path.c_str(), "org.freedesktop.portal.Request",
                                      "Response", parse_variant_text(body).get(), nullptr);
        // Without the flush, the message could still be queued on other_client when the service
        // connection emits the genuine Response.
        g_dbus_connection_flush_sync(service.other_client(), nullptr, nullptr);
    }

    void export_session(const std::string& path) {
        // No property getter here: on session objects only Close is served.
        static const GDBusInterfaceVTable vtable{&Impl::on_method, nullptr, nullptr, {}};
        service.export_object(path, interface("org.freedesktop.portal.Session"), &vtable, this);
    }

    // On the portal's thread: export the object (the name is taken after).
    std::string serve() {
        static const GDBusInterfaceVTable vtable{
            &Impl::on_method, &Impl::on_get_property, nullptr, {}};
        // A fake serves only one portal interface, chosen by script.screencast.
        const char* served = script.screencast ? "org.freedesktop.portal.ScreenCast"
                                               : "org.freedesktop.portal.Screenshot";
        std::string problem;
        service.export_object("/org/freedesktop/portal/desktop", interface(served), &vtable, this,
                              &problem);
        return problem;
    }
};

// impl_ is built in the initialiser list, before start() runs serve() on the service thread.
FakePortal::FakePortal(const TestBus& bus, FakePortalScript script)
    : FakeBusService(bus, "org.freedesktop.portal.Desktop"),
      impl_(std::make_unique<Impl>(*this, std::move(script))) {
    start("fake-portal", [this] { return impl_->serve(); });
}

FakePortal::~FakePortal() {
    // stop() runs in the body, before impl_, which the handlers use, is destroyed along with the
    // members.
    stop();
}

std::optional<FakePortalCall> FakePortal::find_call(const std::string& method) const {
    auto found = calls_of(method);
    if (found.empty()) return std::nullopt;
    return found.front();
}

int FakePortal::session_closes() const {
    return static_cast<int>(calls_of("Close").size());
}

// Counts the dialog_shown entries that start() logs; no D-Bus method has that name.
int FakePortal::dialogs_shown() const {
    return static_cast<int>(calls_of("dialog_shown").size());
}

std::vector<std::string> FakePortal::issued_tokens() const {
    std::lock_guard lock(impl_->mutex);
    // Returned by value, so the caller keeps a copy after the lock is released.
    return impl_->issued_tokens;
}

bool FakePortal::wait_for_session_closes(int count, std::chrono::milliseconds timeout) const {
    return wait_for_calls("Close", static_cast<std::size_t>(count), timeout);
}

}  // namespace vindara::testing
