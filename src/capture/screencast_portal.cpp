/*
 * Runs the desktop portal's ScreenCast handshake over GDBus on a worker thread. Each thread gets a
 * private main context, all threads share one process-wide bus connection, and a client issues
 * calls and waits for their replies and Response signals by spinning that context.
 * screencast_handshake reads the version and cursor-mode properties, then sends CreateSession,
 * SelectSources and Start in that order, and each request subscribes to its Response before the
 * call goes out. The free helpers build the SelectSources options and parse the portal's answers.
 * run_portal_handshake_thread sends one reply on the channel, holds a successful session until the
 * close signal or the hold limit, and then closes it.
 */
#include "capture/screencast_portal.h"

#include <mutex>
#include <utility>


namespace vindara {

namespace {

// Wraps free text as a Message-kind failure, the kind used for every fault that has no enum value
// of its own.
PortalFailure failure_message(std::string text) {
    return PortalFailure{PortalFailure::Kind::Message, std::move(text)};
}

// Looks up one entry of an a{sv} dictionary. Absent: none. Present with a
// value of another type: a failure, since the portal broke its interface.
Result<GVariantPtr, PortalFailure> lookup_typed(GVariant* dictionary, const char* key,
                                                const char* type) {
    // Looking up with no expected type returns the value whatever its type, so a mismatch can be
    // reported as a failure instead of reading as absent.
    GVariantPtr value = GVariantPtr::adopt(g_variant_lookup_value(dictionary, key, nullptr));
    // A success holding an empty pointer means the key was absent, so callers test both the Result
    // and the pointer inside it.
    if (!value) return GVariantPtr();
    if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE(type))) {
        return Unexpected(failure_message(std::string("the portal sent '") + key + "' of type " +
                                          g_variant_get_type_string(value.get())));
    }
    return value;
}

// ---- Bus plumbing --------------------------------------------------------

// The thread's own main context, the default for everything GDBus dispatches
// to this thread while it lives.
class ThreadContext {
  public:
    // Pushing the context as thread-default makes the GDBus calls and subscriptions started on
    // this thread deliver their callbacks here. Those callbacks run only while run_until spins the
    // loop.
    ThreadContext()
        : context_(g_main_context_new()), loop_(g_main_loop_new(context_.get(), FALSE)) {
        g_main_context_push_thread_default(context_.get());
    }
    ~ThreadContext() {
        // Sources that completed calls left behind must not outlive the
        // context with pointers into this thread's stack.
        while (g_main_context_iteration(context_.get(), FALSE)) {
        }
        // The pop must pair with the constructor's push on the same thread, so a ThreadContext is
        // made and destroyed on one thread.
        g_main_context_pop_thread_default(context_.get());
    }
    ThreadContext(const ThreadContext&) = delete;
    ThreadContext& operator=(const ThreadContext&) = delete;

    // Runs the loop until `done` says so; every callback quits the loop once,
    // so the condition is looked at after each event of interest.
    template <typename Done>
    void run_until(Done done) {
        while (!done()) g_main_loop_run(loop_.get());
    }
    // Quitting only returns from the current g_main_loop_run; run_until then checks its condition
    // again and reenters the loop if it is still unmet.
    void wake() { g_main_loop_quit(loop_.get()); }

  private:
    // context_ is declared before loop_ so that it is created first, for the loop to attach to,
    // and destroyed after the loop.
    GUniquePtr<GMainContext> context_;
    GUniquePtr<GMainLoop> loop_;
};

// The portal client's connection. The portal ties what it grants to the
// connection that asked: a `persist_mode` 1 restore token is only honoured
// for the same unique name, so one connection serves every handshake of the
// process. The first handshake opens it under its own thread-default context
// (replies and signals are dispatched to each caller's context, not to that
// one); a connection the bus has closed is replaced at the next use.
struct SharedPortalConnection {
    // Guards connection against handshake threads that start at the same time.
    std::mutex mutex;
    GObjectPtr<GDBusConnection> connection;
};

// A function-local static is initialised once, even when several threads call this first.
SharedPortalConnection& shared_portal_connection() {
    static SharedPortalConnection shared;
    return shared;
}

// Opens a connection of its own from the session bus address. MESSAGE_BUS_CONNECTION registers it
// on the bus, which gives it the unique name that the request and session paths are built from.
Result<GObjectPtr<GDBusConnection>, PortalFailure> open_portal_connection() {
    GErrorHolder error;
    GCharPtr address =
        GCharPtr::adopt(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!address) return Unexpected(failure_message("no session bus: " + error.message()));
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    auto connection = GObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
        address.get(), flags, nullptr, nullptr, error.out()));
    if (!connection) {
        return Unexpected(
            failure_message("could not connect to the session bus: " + error.message()));
    }
    // With exit-on-close off, a bus that goes away only closes this connection and does not end
    // the process; portal_client_connection then opens a new one.
    g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
    return connection;
}

// A signal subscription that ends with its holder.
class SignalSubscription {
  public:
    // An id of 0 stands for no subscription, and the destructor then does nothing.
    SignalSubscription(GDBusConnection* connection, guint id) : connection_(connection), id_(id) {}
    SignalSubscription(const SignalSubscription&) = delete;
    SignalSubscription& operator=(const SignalSubscription&) = delete;
    ~SignalSubscription() {
        if (id_ != 0) g_dbus_connection_signal_unsubscribe(connection_, id_);
    }

  private:
    // Borrowed, not owned: the subscription must end before this connection is released. In
    // request that holds, because the client keeps its connection for longer.
    GDBusConnection* connection_;
    guint id_;
};

// Holds either the reply (transfer full) or the error that g_dbus_connection_call_finish reported.
struct CallResult {
    GVariantPtr reply;
    GErrorHolder error;
};

// One method call whose reply arrives on the thread's context.
struct PendingCall {
    ThreadContext* context = nullptr;
    bool finished = false;
    GVariantPtr reply;
    GErrorHolder error;

    // Runs on the thread's context inside run_until. It stores the reply or the error, marks the
    // call finished and quits the loop, so that the waiting condition is checked again.
    static void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<PendingCall*>(data);
        self->reply = GVariantPtr::adopt(
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, self->error.out()));
        self->finished = true;
        self->context->wake();
    }
};

class HandshakeClient {
  public:
    HandshakeClient(ThreadContext& context, GObjectPtr<GDBusConnection> connection)
        : context_(context), connection_(std::move(connection)) {
        const char* name = g_dbus_connection_get_unique_name(connection_.get());
        // GDBus may report no unique name; an empty string is stored then, and the request and
        // session paths are built from it.
        unique_name_ = name ? name : "";
    }

    const std::string& unique_name() const { return unique_name_; }

    // A method call, waited for; (transfer full) reply or error.
    CallResult call(const char* destination, const char* object_path, const char* interface,
                    const char* method, GVariant* parameters, const char* reply_type) {
        // pending lives on this stack frame and GDBus holds its address. The loop must therefore
        // run until on_reply has fired, because returning earlier would leave the callback a
        // dangling pointer.
        PendingCall pending;
        pending.context = &context_;
        start_call(pending, destination, object_path, interface, method, parameters, reply_type);
        context_.run_until([&] { return pending.finished; });
        return CallResult{std::move(pending.reply), std::move(pending.error)};
    }

    // A property of the ScreenCast interface (the variant inside Get's reply).
    CallResult read_property(const char* name) {
        // Get replies with (v). The inner variant replaces the reply, so callers see the property
        // value itself.
        CallResult result =
            call(kPortalBusName, kPortalObjectPath, "org.freedesktop.DBus.Properties", "Get",
                 g_variant_new("(ss)", kScreenCastInterface, name), "(v)");
        if (result.reply) {
            GVariant* inner = nullptr;
            g_variant_get(result.reply.get(), "(v)", &inner);
            result.reply = GVariantPtr::adopt(inner);
        }
        return result;
    }

    Result<std::string, PortalFailure> portal_owner() {
        CallResult result =
            call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                 "GetNameOwner", g_variant_new("(s)", kPortalBusName), "(s)");
        if (!result.reply) {
            return Unexpected(failure_message("no desktop portal: " + result.error.message()));
        }
        const char* owner = nullptr;
        // &s borrows the string from the reply, so it is copied into a std::string before the
        // reply is released.
        g_variant_get(result.reply.get(), "(&s)", &owner);
        return std::string(owner);
    }

    // The request pattern: subscribe to the request's Response (from the
    // portal alone) before the call goes out, then wait for both the call's
    // reply and the signal.
    Result<GVariantPtr, PortalFailure> request(const std::string& portal_owner,
                                               const std::string& handle_token, const char* method,
                                               GVariant* parameters) {
        // The portal places its Request object at a path made from the caller's unique name and
        // the handle_token. The path is therefore known before the call, and the subscription is
        // in place even if the Response comes quickly.
        const std::string request_path = portal_request_path(unique_name_, handle_token);
        struct ResponseWait {
            ThreadContext* context = nullptr;
            GVariantPtr body;
        } wait{&context_, {}};
        const guint id = g_dbus_connection_signal_subscribe(
            connection_.get(), portal_owner.c_str(), kRequestInterface, "Response",
            request_path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* body,
               gpointer data) {
                auto* self = static_cast<ResponseWait*>(data);
                // Only the first Response is kept, and the body is retained because the signal
                // does not hand over ownership. The lambda captures nothing so that it can serve
                // as a C callback, and it reaches its state through data.
                if (!self->body) self->body = GVariantPtr::retain(body);
                self->context->wake();
            },
            &wait, nullptr);
        // Unsubscribes on every return path, before wait goes out of scope.
        SignalSubscription subscription(connection_.get(), id);

        PendingCall pending;
        pending.context = &context_;
        start_call(pending, kPortalBusName, kPortalObjectPath, kScreenCastInterface, method,
                   parameters, "(o)");
        // Waits for the call's reply, and also for the Response unless the call failed. A failed
        // call brings no Response, so waiting for one would never end; the two may arrive in
        // either order.
        context_.run_until([&] { return pending.finished && (pending.error || wait.body); });
        if (pending.error) {
            return Unexpected(
                failure_message(std::string(method) + " failed: " + pending.error.message()));
        }
        return read_portal_response(wait.body.get());
    }

    // A failure to close is of no consequence: nothing waits on the session
    // any more, and the portal ends it with our connection at the latest.
    void close_session(const std::string& session_path) {
        (void)call(kPortalBusName, session_path.c_str(), kSessionInterface, "Close", nullptr,
                   nullptr);
    }

  private:
    // The parameters built with g_variant_new are floating and the call consumes them. A given
    // reply type makes GDBus fail a reply of another shape, so the g_variant_get calls that follow
    // can trust the format; -1 selects GDBus's default timeout.
    void start_call(PendingCall& pending, const char* destination, const char* object_path,
                    const char* interface, const char* method, GVariant* parameters,
                    const char* reply_type) {
        g_dbus_connection_call(connection_.get(), destination, object_path, interface, method,
                               parameters, reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &PendingCall::on_reply,
                               &pending);
    }

    // A reference: the client must not outlive the ThreadContext whose loop it spins.
    ThreadContext& context_;
    GObjectPtr<GDBusConnection> connection_;
    std::string unique_name_;
};

struct HandshakeSuccess {
    ScreencastStream stream;
    // Kept so that the session can be closed once the frames have been read.
    std::string session_path;
};

Result<HandshakeSuccess, PortalFailure> screencast_handshake(HandshakeClient& client,
                                                             const ScreencastRequest& request) {
    // 1. The interface's version tells whether ScreenCast is there at all;
    //    the cursor modes decide how the pointer is kept out of the frame.
    {
        CallResult version = client.read_property("version");
        // Only an InvalidArgs error naming the ScreenCast interface counts as absent. Any other
        // result of reading the version is ignored, and the handshake goes on.
        if (!version.reply && version.error.matches(G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS) &&
            version.error.message().find(kScreenCastInterface) != std::string::npos) {
            return Unexpected(
                PortalFailure{PortalFailure::Kind::NotAvailable, version.error.message()});
        }
    }
    // Stays empty when the property cannot be read or is not a uint32, which choose_cursor_mode
    // turns into the hidden mode.
    std::optional<std::uint32_t> cursor_modes;
    {
        CallResult modes = client.read_property("AvailableCursorModes");
        if (modes.reply && g_variant_is_of_type(modes.reply.get(), G_VARIANT_TYPE_UINT32)) {
            cursor_modes = g_variant_get_uint32(modes.reply.get());
        }
    }
    auto owner = client.portal_owner();
    if (!owner) return Unexpected(owner.error());

    // 2. CreateSession.
    const std::string session_token = make_handle_token();
    // Computed before CreateSession from our unique name and the chosen token, so the portal's
    // answer can be checked against it below.
    const std::string session_path = portal_session_path(client.unique_name(), session_token);
    {
        const std::string handle_token = make_handle_token();
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token",
                              g_variant_new_string(handle_token.c_str()));
        g_variant_builder_add(&options, "{sv}", "session_handle_token",
                              g_variant_new_string(session_token.c_str()));
        auto results = client.request(*owner, handle_token, "CreateSession",
                                      g_variant_new("(a{sv})", &options));
        if (!results) return Unexpected(results.error());
        GVariantPtr handle =
            GVariantPtr::adopt(g_variant_lookup_value(results->get(), "session_handle", nullptr));
        // Both a string and an object path are accepted, since g_variant_get_string reads either.
        if (!handle || !(g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_STRING) ||
                         g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_OBJECT_PATH))) {
            return Unexpected(failure_message("CreateSession answered without a session handle"));
        }
        // Going on with a session other than ours would cast for someone else.
        if (session_path != g_variant_get_string(handle.get(), nullptr)) {
            return Unexpected(failure_message(std::string("CreateSession answered with session ") +
                                              g_variant_get_string(handle.get(), nullptr)));
        }
    }

    // 3. SelectSources.
    {
        const std::string handle_token = make_handle_token();
        GVariantPtr options = build_select_sources_options(
            handle_token, request.window, choose_cursor_mode(cursor_modes), request.restore_token);
        auto results =
            client.request(*owner, handle_token, "SelectSources",
                           g_variant_new("(o@a{sv})", session_path.c_str(), options.get()));
        if (!results) return Unexpected(results.error());
    }

    // 4. Start.
    const std::string handle_token = make_handle_token();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token",
                          g_variant_new_string(handle_token.c_str()));
    auto results = client.request(*owner, handle_token, "Start",
                                  g_variant_new("(osa{sv})", session_path.c_str(), "", &options));
    if (!results) return Unexpected(results.error());
    // Only the first stream of Start's answer is used, together with the restore token the portal
    // gives back.
    auto stream = read_start_results(results->get());
    if (!stream) return Unexpected(stream.error());
    return HandshakeSuccess{std::move(*stream), session_path};
}

}  // namespace

// For example, available modes 7 (hidden|embedded|metadata) give 7 & 4 = 4, metadata. Modes 3 give
// 3 & 4 = 0, so hidden (1) is chosen, and so is it when no modes are known.
std::uint32_t choose_cursor_mode(std::optional<std::uint32_t> available_cursor_modes) {
    if (available_cursor_modes && (*available_cursor_modes & kCursorModeMetadata) != 0) {
        return kCursorModeMetadata;
    }
    return kCursorModeHidden;
}

GVariantPtr build_select_sources_options(std::string_view handle_token, bool window,
                                         std::uint32_t cursor_mode,
                                         const std::optional<std::string>& restore_token) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    const std::string token(handle_token);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    // types 2 asks for a window and 1 for a monitor, and multiple FALSE limits the choice to one
    // source. The restore token is added only when one is stored.
    g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(window ? 2 : 1));
    g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
    g_variant_builder_add(&options, "{sv}", "cursor_mode", g_variant_new_uint32(cursor_mode));
    if (restore_token) {
        g_variant_builder_add(&options, "{sv}", "restore_token",
                              g_variant_new_string(restore_token->c_str()));
    }
    // The grant lasts while the application runs.
    g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(1));
    return GVariantPtr::adopt(g_variant_builder_end(&options));
}

Result<GVariantPtr, PortalFailure> read_portal_response(GVariant* body) {
    // The type is checked first because g_variant_get on a body of another shape would not yield
    // usable values.
    if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(ua{sv})"))) {
        return Unexpected(failure_message("the portal sent a malformed response"));
    }
    guint32 response = 0;
    GVariant* results = nullptr;
    g_variant_get(body, "(u@a{sv})", &response, &results);
    GVariantPtr owned = GVariantPtr::adopt(results);
    // Response 0 returns the results dictionary and 1 means the user cancelled. Any other value,
    // such as 2, becomes a Message failure reading "ended with response 2".
    if (response == 0) return owned;
    if (response == 1) {
        return Unexpected(PortalFailure{PortalFailure::Kind::Cancelled, "cancelled by the user"});
    }
    return Unexpected(
        failure_message("the portal request ended with response " + std::to_string(response)));
}

Result<ScreencastStream, PortalFailure> read_start_results(GVariant* results) {
    // Streams must be present and of type a(ua{sv}), while restore_token may be missing. An empty
    // streams array is reported as Cancelled, not as a malformed answer.
    auto streams = lookup_typed(results, "streams", "a(ua{sv})");
    if (!streams) return Unexpected(streams.error());
    if (!*streams) return Unexpected(failure_message("Start answered without streams"));
    auto token = lookup_typed(results, "restore_token", "s");
    if (!token) return Unexpected(token.error());
    if (g_variant_n_children(streams->get()) == 0) {
        return Unexpected(PortalFailure{PortalFailure::Kind::Cancelled, "no stream was offered"});
    }

    ScreencastStream stream;
    if (*token) stream.restore_token = g_variant_get_string(token->get(), nullptr);
    GVariantPtr first = GVariantPtr::adopt(g_variant_get_child_value(streams->get(), 0));
    GVariant* properties_raw = nullptr;
    // The a(ua{sv}) check above guarantees this child format; the properties dictionary is
    // returned as a new reference and adopted.
    g_variant_get(first.get(), "(u@a{sv})", &stream.node_id, &properties_raw);
    GVariantPtr properties = GVariantPtr::adopt(properties_raw);

    auto size = lookup_typed(properties.get(), "size", "(ii)");
    if (!size) return Unexpected(size.error());
    if (*size) {
        gint32 width = 0;
        gint32 height = 0;
        g_variant_get(size->get(), "(ii)", &width, &height);
        // Sizes that are not positive become 0; for example, (-1, 1080) gives width 0 and height
        // 1080.
        stream.width = width > 0 ? static_cast<std::uint32_t>(width) : 0;
        stream.height = height > 0 ? static_cast<std::uint32_t>(height) : 0;
    }
    auto source_type = lookup_typed(properties.get(), "source_type", "u");
    if (!source_type) return Unexpected(source_type.error());
    // Bit 2 of source_type marks a window, the same value that SelectSources sends in types for a
    // window.
    if (*source_type) stream.window_source = (g_variant_get_uint32(source_type->get()) & 2) != 0;
    return stream;
}

Result<GObjectPtr<GDBusConnection>, PortalFailure> portal_client_connection() {
    SharedPortalConnection& shared = shared_portal_connection();
    // The lock is held across the open, so two handshake threads starting together open one
    // connection, not two.
    std::lock_guard lock(shared.mutex);
    if (!shared.connection || g_dbus_connection_is_closed(shared.connection.get())) {
        auto opened = open_portal_connection();
        if (!opened) return Unexpected(opened.error());
        shared.connection = std::move(*opened);
    }
    return shared.connection;
}

void run_portal_handshake_thread(ScreencastRequest request, Sender<PortalReply> reply,
                                 Receiver<PortalCloseSignal> close,
                                 std::chrono::milliseconds hold_limit) {
    // Declared before client so that the client is destroyed first. The context's destructor then
    // drains the sources that the finished calls left behind.
    ThreadContext context;
    auto connection = portal_client_connection();
    if (!connection) {
        // Every path sends exactly one reply before the thread function returns.
        reply.send(connection.error());
        return;
    }
    HandshakeClient client(context, std::move(*connection));
    auto outcome = screencast_handshake(client, request);
    if (!outcome) {
        reply.send(outcome.error());
        return;
    }

    reply.send(outcome->stream);
    // The sender is released right after its one reply, since nothing more is sent on it.
    reply.reset();
    // The wait ends on the close signal, on the last close sender going away, or at hold_limit.
    // Its result is ignored, since each of these ends the hold the same way.
    std::optional<PortalCloseSignal> signal;
    (void)close.receive_for(signal, hold_limit);
    client.close_session(outcome->session_path);
}

}  // namespace vindara
