/*
 * Runs a shortcut back-end's session-bus traffic on a thread of its own. BackendBus owns a private
 * main context and connection, and each call or wait spins that context until its answer arrives
 * or the shared stop flag is set. BusSubscription ties a signal subscription to its holder's
 * lifetime. spawn_backend_thread builds the bus and a BackendTask on the new thread, runs the
 * task, and stores and reports its final state only after the bus is torn down. portal_request
 * layers the portal's Request convention on top: subscribe to the Response, call, then wait for
 * the signal.
 */
#include "hotkey/backend_bus.h"

#include <cstdio>
#include <cstring>

#include "hotkey/shortcut_handles.h"
#include "utilities/portal_paths.h"
#include "utilities/thread.h"

namespace vindara {

// Filled by on_reply, which sets `finished` last. Records live in `pending_` as unique_ptrs, so
// their address, handed to GDBus as callback data, stays fixed while the list changes.
struct BackendBus::Pending {
    BackendBus* bus = nullptr;
    bool finished = false;
    GVariantPtr reply;
    GErrorHolder error;
};

// The handler is boxed on the heap because GDBus keeps a pointer to it; moving the subscription
// moves only the box's owner, so the pointer stays valid. No destroy notify is passed, since
// `handler_` owns the box.
BusSubscription::BusSubscription(GDBusConnection* connection, const char* sender,
                                 const char* interface, const char* member, const char* object_path,
                                 Handler handler)
    : connection_(connection), handler_(std::make_unique<Handler>(std::move(handler))) {
    id_ = g_dbus_connection_signal_subscribe(
        connection, sender, interface, member, object_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char* signal_sender, const char*, const char*, const char*,
           GVariant* body, gpointer data) { (*static_cast<Handler*>(data))(signal_sender, body); },
        handler_.get(), nullptr);
}

// The source is left with id 0, so its destructor does not unsubscribe what now belongs here.
BusSubscription::BusSubscription(BusSubscription&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)),
      id_(std::exchange(other.id_, 0)),
      handler_(std::move(other.handler_)) {}

BusSubscription& BusSubscription::operator=(BusSubscription&& other) noexcept {
    if (this != &other) {
        // The subscription this object already held is ended before it takes the other's.
        if (id_ != 0) g_dbus_connection_signal_unsubscribe(connection_, id_);
        connection_ = std::exchange(other.connection_, nullptr);
        id_ = std::exchange(other.id_, 0);
        handler_ = std::move(other.handler_);
    }
    return *this;
}

BusSubscription::~BusSubscription() {
    if (id_ != 0) g_dbus_connection_signal_unsubscribe(connection_, id_);
}

BackendBus::BackendBus(GMainContext* context, std::shared_ptr<std::atomic<bool>> stop)
    : context_(g_main_context_ref(context)),
      stop_(std::move(stop)),
      cancellable_(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {
    // Pushed before any connection or call, so replies and signal callbacks that GDBus dispatches
    // to the thread-default context run in this context's iterations.
    g_main_context_push_thread_default(context_.get());
}

BackendBus::~BackendBus() {
    // Calls still out (a stop gave them up) end as cancelled; their callbacks
    // run here, before the records they write to go away.
    g_cancellable_cancel(cancellable_.get());
    // A stopped call() leaves its record with `finished` false. The loop below blocks until the
    // cancellation has run each of those callbacks.
    auto unfinished = [this] {
        for (const auto& pending : pending_)
            if (!pending->finished) return true;
        return false;
    };
    while (unfinished()) g_main_context_iteration(context_.get(), TRUE);
    if (connection_) {
        // Whatever was sent last (a session's Close) leaves before the
        // connection goes.
        g_dbus_connection_flush_sync(connection_.get(), nullptr, nullptr);
        g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
        connection_.reset();
    }
    // Runs whatever is still ready without blocking, before the context stops being the thread
    // default.
    while (g_main_context_iteration(context_.get(), FALSE)) {
    }
    // Pairs with the push in the constructor and must happen on the same thread.
    g_main_context_pop_thread_default(context_.get());
}

bool BackendBus::connect(std::string& problem) {
    GErrorHolder error;
    GCharPtr address =
        GCharPtr::adopt(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!address) {
        problem = "no session bus: " + error.message();
        return false;
    }
    // A bus connection that authenticates and registers with the bus, so it gets a unique name of
    // its own rather than sharing a connection.
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    connection_ = GObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
        address.get(), flags, nullptr, nullptr, error.out()));
    if (!connection_) {
        problem = "could not connect to the session bus: " + error.message();
        return false;
    }
    // A closed or lost connection must not end the process.
    g_dbus_connection_set_exit_on_close(connection_.get(), FALSE);
    return true;
}

std::string BackendBus::unique_name() const {
    // Empty before connect() or after it failed.
    const char* name = connection_ ? g_dbus_connection_get_unique_name(connection_.get()) : nullptr;
    return name ? name : "";
}

bool BackendBus::stop_requested() const {
    // A null flag means nothing ever stops this bus.
    return stop_ && stop_->load();
}

// `done` is checked before the stop flag, so a condition that already holds returns true even
// during a stop. The blocking iteration returns only when a source fires or the stopping side
// wakes the context.
bool BackendBus::wait(const std::function<bool()>& done) {
    while (!done()) {
        if (stop_requested()) return false;
        g_main_context_iteration(context_.get(), TRUE);
    }
    return true;
}

bool BackendBus::wait_for(const std::function<bool()>& done, guint milliseconds, bool& timed_out) {
    timed_out = false;
    bool expired = false;
    // The timer only marks expiry; returning false makes it fire once.
    SourceHandle timer = add_timeout(
        milliseconds,
        [&expired] {
            expired = true;
            return false;
        },
        context_.get());
    // Order decides the result: a met condition wins over a stop, and a stop wins over expiry.
    while (!done()) {
        if (stop_requested()) return false;
        if (expired) {
            timed_out = true;
            return false;
        }
        g_main_context_iteration(context_.get(), TRUE);
    }
    return true;
}

bool BackendBus::listen_until(const bool& ended) {
    constexpr guint kListenStepMs = 250;
    // Each 250 ms step that merely times out loops again; only a stop ends it with false.
    while (!ended) {
        bool timed_out = false;
        if (!wait_for([&ended] { return ended; }, kListenStepMs, timed_out) && !timed_out)
            return false;
    }
    return true;
}

void BackendBus::on_reply(GObject* source, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    // On failure or cancellation the reply is null and `error` holds the cause; `finished` is set
    // last so waiters see a complete record.
    pending->reply = GVariantPtr::adopt(
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, pending->error.out()));
    pending->finished = true;
}

BusReply BackendBus::call(const char* destination, const char* object_path, const char* interface,
                          const char* method, GVariant* parameters, const char* reply_type) {
    BusReply result;
    GVariantPtr owned = GVariantPtr::adopt(parameters);
    // With no connection the reply is empty and `stopped` mirrors the stop flag.
    if (!connection_) {
        result.stopped = stop_requested();
        return result;
    }
    auto& pending = *pending_.emplace_back(std::make_unique<Pending>());
    pending.bus = this;
    g_dbus_connection_call(connection_.get(), destination, object_path, interface, method,
                           owned.get(), reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, cancellable_.get(), &BackendBus::on_reply,
                           &pending);
    // On a stop the record stays in `pending_`, so the destructor can wait for its cancelled
    // callback.
    if (!wait([&] { return pending.finished; })) {
        result.stopped = true;
        return result;
    }
    result.value = std::move(pending.reply);
    result.error = pending.error.message();
    // Removed only once the reply has been read out of it.
    pending_.remove_if([&](const auto& entry) { return entry.get() == &pending; });
    return result;
}

void BackendBus::send_and_forget(const char* destination, const char* object_path,
                                 const char* interface, const char* method, GVariant* parameters) {
    GVariantPtr owned = GVariantPtr::adopt(parameters);
    if (!connection_) return;
    GObjectPtr<GDBusMessage> message = GObjectPtr<GDBusMessage>::adopt(
        g_dbus_message_new_method_call(destination, object_path, interface, method));
    if (owned) g_dbus_message_set_body(message.get(), owned.get());
    // No reply will come, so nothing waits for one.
    g_dbus_message_set_flags(message.get(), G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
    (void)g_dbus_connection_send_message(connection_.get(), message.get(),
                                         G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    // Written out before returning, so a last message such as a session's Close leaves even if the
    // thread ends next.
    g_dbus_connection_flush_sync(connection_.get(), nullptr, nullptr);
}

BusSubscription BackendBus::subscribe(const char* sender, const char* interface, const char* member,
                                      const char* object_path, BusSubscription::Handler handler) {
    // Without a connection the subscription is made on a null connection.
    return BusSubscription(connection_.get(), sender, interface, member, object_path,
                           std::move(handler));
}

// ---- The back-end thread ---------------------------------------------------

void BackendTask::publish(ShortcutBindingState state) const {
    status.store(state);
}

void report_binding_state(ShortcutBindingState state, std::string_view line_start,
                          std::string_view line_end) {
    // For example, line_start "hotkeys: " and line_end "." frame the state's name, followed by a
    // line feed.
    std::string line(line_start);
    write_binding_state_name(state, line);
    line += line_end;
    line += '\n';
    std::fputs(line.c_str(), stderr);
}

std::optional<ShortcutThreadHandle> spawn_backend_thread(
    std::string_view thread_name, const std::vector<ShortcutBinding>& bindings, BackendRun run,
    std::string line_start, std::string line_end) {
    // No bindings: no thread, no context, no handle.
    if (bindings.empty()) return std::nullopt;
    ShortcutThreadHandle handle;
    auto [sender, receiver] = make_channel<HotkeyEvent>();
    handle.events = std::move(receiver);
    handle.context = GUniquePtr<GMainContext>(g_main_context_new());
    // The handle and the thread each hold a reference, so the context outlives whichever side ends
    // first.
    std::shared_ptr<GMainContext> context(g_main_context_ref(handle.context.get()),
                                          g_main_context_unref);
    auto thread = spawn_thread(thread_name, [bindings, sender = std::move(sender),
                                             stop = handle.stop_flag, status = handle.status,
                                             context, run = std::move(run),
                                             line_start = std::move(line_start),
                                             line_end = std::move(line_end)]() mutable {
        std::optional<ShortcutBindingState> state;
        {
            BackendBus bus(context.get(), stop);
            std::string problem;
            if (!bus.connect(problem)) {
                state = ShortcutBindingState::Unavailable;
            } else {
                BackendTask task{bindings, sender, *status, bus};
                state = run(task);
            }
        }
        // No state means the task was stopped; the status is left as the task last published it.
        if (!state) return;
        status->store(*state);
        if (*state != ShortcutBindingState::Bound && *state != ShortcutBindingState::AlreadyBound &&
            *state != ShortcutBindingState::Partial)
            report_binding_state(*state, line_start, line_end);
    });
    if (!thread) return std::nullopt;
    handle.thread = std::move(*thread);
    return handle;
}

// ---- The portal's request convention -------------------------------------

PortalRequestOutcome portal_request(BackendBus& bus, const char* interface, const char* method,
                                    GVariant* parameters, const std::string& token) {
    PortalRequestOutcome outcome;
    GVariantPtr body;
    // The Response arrives on the request object that the unique name and token determine. The
    // subscription is made before the call, so a Response sent right after the method's reply
    // cannot be missed.
    const std::string path = portal_request_path(bus.unique_name(), token);
    BusSubscription response =
        bus.subscribe(kPortalService, "org.freedesktop.portal.Request", "Response", path.c_str(),
                      [&body](const char*, GVariant* signal_body) {
                          // Only the first Response counts. The body is borrowed from GDBus, so a
                          // reference is taken.
                          if (!body) body = GVariantPtr::retain(signal_body);
                      });
    BusReply reply = bus.call(kPortalService, kPortalPath, interface, method, parameters, "(o)");
    if (reply.stopped) {
        outcome.kind = PortalRequestOutcome::Kind::Stopped;
        return outcome;
    }
    if (!reply.value) {
        outcome.kind = PortalRequestOutcome::Kind::CallFailed;
        outcome.error = reply.error;
        return outcome;
    }
    // No time limit: a dialog left open keeps this waiting until a Response arrives or a stop is
    // asked.
    if (!bus.wait([&body] { return static_cast<bool>(body); })) {
        outcome.kind = PortalRequestOutcome::Kind::Stopped;
        return outcome;
    }
    if (!g_variant_is_of_type(body.get(), G_VARIANT_TYPE("(ua{sv})"))) {
        outcome.kind = PortalRequestOutcome::Kind::Unreadable;
        return outcome;
    }
    GVariant* results = nullptr;
    // The `@` form returns a new reference to the results dictionary, which `results` then owns.
    g_variant_get(body.get(), "(u@a{sv})", &outcome.response, &results);
    outcome.results = GVariantPtr::adopt(results);
    outcome.kind = PortalRequestOutcome::Kind::Answered;
    return outcome;
}

PortalRequestOutcome create_shortcuts_session(BackendBus& bus, GVariant* shortcuts) {
    // One token names the request and the other the session, so each CreateSession gets fresh
    // ones.
    const std::string token = make_handle_token();
    const std::string session_token = make_handle_token();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token",
                          g_variant_new_string(session_token.c_str()));
    if (shortcuts) g_variant_builder_add(&options, "{sv}", "shortcuts", shortcuts);
    return portal_request(bus, "org.freedesktop.portal.GlobalShortcuts", "CreateSession",
                          g_variant_new("(a{sv})", &options), token);
}

std::optional<std::string> portal_session_handle(const PortalRequestOutcome& created) {
    // Response 0 is success; any other code, or a kind other than Answered, yields no session.
    if (created.kind != PortalRequestOutcome::Kind::Answered || created.response != 0)
        return std::nullopt;
    GVariantPtr handle = GVariantPtr::adopt(
        g_variant_lookup_value(created.results.get(), "session_handle", nullptr));
    if (!handle || !(g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_STRING) ||
                     g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_OBJECT_PATH)))
        return std::nullopt;
    const char* path = g_variant_get_string(handle.get(), nullptr);
    // The path's syntax is checked because a plain string type does not guarantee it.
    if (!g_variant_is_object_path(path)) return std::nullopt;
    return std::string(path);
}

void register_portal_host(BackendBus& bus) {
    // No reply type is required, and the reply is discarded, so a portal without the registry does
    // not stop the back-end.
    const std::string app_id(kShortcutApplicationId);
    (void)bus.call(kPortalService, kPortalPath, "org.freedesktop.host.portal.Registry", "Register",
                   g_variant_new("(sa{sv})", app_id.c_str(), nullptr), nullptr);
}

}  // namespace vindara
