/*
 * Implements the plumbing the D-Bus fakes share: taking and giving back a well-known name through
 * synchronous calls to the bus daemon, closing a connection and polling /proc/self/fd until its
 * socket is gone, and running a service on a thread with its own GMainContext. FakeBusServiceBase
 * ties these together. Its constructor opens the service connection and a second client
 * connection. start() runs the fake's export callback and then requests the name, both on the
 * service thread, and the finish callback unregisters the exported objects on that same thread.
 * The destructor stops the thread before it releases the name and closes both connections, so the
 * fake's handlers have finished first. emit_signal and spoof_signal flush before they return.
 */
#include "support/fake_service.h"

#include <chrono>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <thread>

#include "utilities/thread.h"

namespace vindara::testing {

namespace {

// What /proc/self/fd/N links to for the connection's socket ("socket:[INODE]").
std::string socket_link(GDBusConnection* connection) {
    // Streams that are not socket connections, and a failed readlink, give an empty string; the
    // caller then skips the wait.
    GIOStream* stream = g_dbus_connection_get_stream(connection);
    if (!G_IS_SOCKET_CONNECTION(stream)) return {};
    GSocket* socket = g_socket_connection_get_socket(G_SOCKET_CONNECTION(stream));
    std::error_code error;
    auto link = std::filesystem::read_symlink(
        "/proc/self/fd/" + std::to_string(g_socket_get_fd(socket)), error);
    return error ? std::string() : link.string();
}

bool link_is_open(const std::string& wanted) {
    std::error_code error;
    // With the error_code overload, a directory that cannot be opened leaves the iterator at its
    // end, so the answer is false and the wait ends at once.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code ignored;
        // An entry whose link cannot be read compares as an empty string, which never equals the
        // non-empty link being waited on.
        if (std::filesystem::read_symlink(entry.path(), ignored).string() == wanted) return true;
    }
    return false;
}

}  // namespace

void close_connection_and_wait(GDBusConnection* connection) {
    // The link is read before the close, while the descriptor still belongs to this connection.
    const std::string link = socket_link(connection);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    if (link.empty()) return;
    // The wait polls every 2 ms and gives up after ten seconds without reporting anything.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (link_is_open(link) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// Gives `name` back and waits for the bus's answer: once it is in, every
// later NameHasOwner sees the name free, which a mere close of the
// connection leaves to the bus's own time.
void release_bus_name(GDBusConnection* connection, const std::string& name) {
    // The reply value is not used; only waiting for it matters, because the bus has handled the
    // release by the time it answers.
    auto reply = GVariantPtr::adopt(g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "ReleaseName", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
}

Result<Unit> request_bus_name(GDBusConnection* connection, const std::string& name) {
    GErrorHolder error;
    // Standard D-Bus RequestName values: flag 4 is DBUS_NAME_FLAG_DO_NOT_QUEUE and reply 1 is
    // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER.
    constexpr guint32 kDoNotQueue = 4;
    constexpr guint32 kPrimaryOwner = 1;
    auto reply = GVariantPtr::adopt(g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
    if (!reply) return make_error("RequestName " + name + ": " + error.message());
    guint32 answer = 0;
    g_variant_get(reply.get(), "(u)", &answer);
    // Any reply code other than primary owner is reported as the name being taken.
    if (answer != kPrimaryOwner) return make_error("the name " + name + " is taken");
    return Unit{};
}

// The release comes before the close so that the name is free when the destructor returns, not
// whenever the bus notices the closed connection.
BusNameOwner::~BusNameOwner() {
    release_bus_name(connection_.get(), name_);
    close_connection_and_wait(connection_.get());
}

BusNameOwner::BusNameOwner(const TestBus& bus, const std::string& name) : name_(name) {
    auto connection = bus.connect();
    if (!connection) throw std::runtime_error(connection.error().message);
    connection_ = std::move(*connection);
    if (auto owned = request_bus_name(connection_.get(), name); !owned)
        throw std::runtime_error(owned.error().message);
}

// The returned pointer owns the node info; a null result from GIO becomes an exception that
// carries the parse error.
NodeInfoPtr parse_introspection(const char* xml) {
    GErrorHolder error;
    NodeInfoPtr node(g_dbus_node_info_new_for_xml(xml, error.out()));
    if (!node) throw std::runtime_error("bad introspection text: " + error.message());
    return node;
}

GVariantPtr parse_variant_text(const std::string& text, const GVariantType* type) {
    GErrorHolder error;
    // With a null type, the text itself must carry enough annotations for GVariant to infer its
    // type.
    GVariant* value = g_variant_parse(type, text.c_str(), nullptr, nullptr, error.out());
    if (!value) throw std::runtime_error("bad GVariant text '" + text + "': " + error.message());
    return GVariantPtr::adopt(value);
}

// TRUE asks g_variant_print for type annotations, the form the call logs use, e.g. "uint32 1".
std::string print_variant(GVariant* value) {
    return GCharPtr::adopt(g_variant_print(value, TRUE)).text();
}

// The loop runs on the private context, so it dispatches only the sources attached there and not
// the test's default context.
ServiceThread::ServiceThread()
    : context_(g_main_context_new()), loop_(g_main_loop_new(context_.get(), FALSE)) {}

ServiceThread::~ServiceThread() {
    stop();
}

void ServiceThread::start(const std::string& name, std::function<std::string()> setup,
                          std::function<void()> finish) {
    std::promise<std::string> ready;
    auto started = ready.get_future();
    // setup and ready are captured by reference; they live on this call's stack, which stays alive
    // until started.get() below returns.
    auto thread = spawn_thread(name, [this, &ready, &setup, finish = std::move(finish)] {
        // With the context pushed as thread default, objects that setup registers are dispatched
        // on this thread.
        g_main_context_push_thread_default(context_.get());
        std::string problem;
        try {
            problem = setup();
        } catch (const std::exception& error) {
            problem = error.what();
        }
        // `setup` and `ready` belong to the starting call, which returns as
        // soon as the answer is in: neither is touched after this line.
        ready.set_value(problem);
        // After a failed setup the loop never runs, but finish still runs to undo whatever setup
        // managed to do.
        if (problem.empty()) g_main_loop_run(loop_.get());
        finish();
        // Dispatches the sources that are already ready, without blocking, before the context is
        // popped.
        while (g_main_context_iteration(context_.get(), FALSE)) {
        }
        g_main_context_pop_thread_default(context_.get());
    });
    // If spawning fails, the lambda never ran, so nothing touches ready.
    if (!thread) throw std::runtime_error(thread.error().message);
    thread_ = std::move(*thread);
    if (const std::string problem = started.get(); !problem.empty()) {
        // Joining first means the thread has ended, and finish has run, before the exception
        // leaves.
        thread_.join();
        throw std::runtime_error(problem);
    }
}

void ServiceThread::stop() {
    // Returns at once when no thread is running, so the destructor may call it again after an
    // explicit stop.
    if (!thread_.joinable()) return;
    // The callback is carried by the service context, so the quit happens on the service thread.
    g_main_context_invoke(
        context_.get(),
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        loop_.get());
    thread_.join();
}

// The second connection has its own unique name on the same bus, which lets signals come from
// someone other than the service.
FakeBusServiceBase::FakeBusServiceBase(const TestBus& bus, std::string bus_name)
    : bus_name_(std::move(bus_name)) {
    auto connection = bus.connect();
    if (!connection) throw std::runtime_error(connection.error().message);
    connection_ = std::move(*connection);
    auto other = bus.connect();
    if (!other) throw std::runtime_error(other.error().message);
    other_client_ = std::move(*other);
}

FakeBusServiceBase::~FakeBusServiceBase() {
    // stop() comes first: its finish step unregisters the objects on the service thread, and only
    // after that are the name and the connections given up.
    stop();
    release_bus_name(connection_.get(), bus_name_);
    close_connection_and_wait(connection_.get());
    close_connection_and_wait(other_client_.get());
}

void FakeBusServiceBase::start(const std::string& thread_name,
                               std::function<std::string()> export_objects) {
    // export_objects is captured by reference; ServiceThread::start returns only after setup has
    // finished, so the reference stays valid for as long as it is used.
    service_.start(
        thread_name,
        [this, &export_objects]() -> std::string {
            // Objects are exported before the name is requested, so a client that sees the name
            // owned already finds the objects served.
            if (std::string problem = export_objects(); !problem.empty()) return problem;
            if (auto owned = request_bus_name(connection_.get(), bus_name_); !owned)
                return "cannot own " + bus_name_ + ": " + owned.error().message;
            return {};
        },
        [this] {
            // Runs on the service thread once the loop has ended, the only thread that touches
            // exported_.
            for (guint id : exported_) g_dbus_connection_unregister_object(connection_.get(), id);
            exported_.clear();
        });
}

void FakeBusServiceBase::stop() {
    service_.stop();
}

guint FakeBusServiceBase::export_object(const std::string& path, GDBusInterfaceInfo* interface,
                                        const GDBusInterfaceVTable* vtable, gpointer data,
                                        std::string* problem) {
    GErrorHolder error;
    // GIO returns 0 when registration fails, and that 0 is passed on to the caller.
    const guint id = g_dbus_connection_register_object(connection_.get(), path.c_str(), interface,
                                                       vtable, data, nullptr, error.out());
    if (id == 0) {
        if (problem) *problem = "cannot export " + path + ": " + error.message();
        return 0;
    }
    // The id is kept so that finish can unregister it when the service stops.
    exported_.push_back(id);
    return id;
}

void FakeBusServiceBase::unexport_object(guint id) {
    // The id leaves the list first, so finish will not unregister it a second time.
    std::erase(exported_, id);
    g_dbus_connection_unregister_object(connection_.get(), id);
}

void FakeBusServiceBase::emit_signal(const std::string& destination, const std::string& path,
                                     const std::string& interface, const std::string& name,
                                     GVariant* body) {
    // An empty destination is passed as null, which makes the signal a broadcast.
    g_dbus_connection_emit_signal(connection_.get(),
                                  destination.empty() ? nullptr : destination.c_str(), path.c_str(),
                                  interface.c_str(), name.c_str(), body, nullptr);
    // The flush writes the message out before returning, so it is on its way before the caller's
    // next step.
    g_dbus_connection_flush_sync(connection_.get(), nullptr, nullptr);
}

void FakeBusServiceBase::spoof_signal(const std::string& destination, const std::string& path,
                                      const std::string& interface, const std::string& name,
                                      GVariant* body) {
    // ref_sink takes ownership of a floating body, such as one from g_variant_new, so the same
    // value can be sent twice and is freed when held goes.
    auto held = GVariantPtr::adopt(g_variant_ref_sink(body));
    // The first pass broadcasts (null target) and the second sends directly to destination, both
    // from the other client's unique name.
    for (const char* target : {static_cast<const char*>(nullptr), destination.c_str()})
        g_dbus_connection_emit_signal(other_client_.get(), target, path.c_str(), interface.c_str(),
                                      name.c_str(), held.get(), nullptr);
    g_dbus_connection_flush_sync(other_client_.get(), nullptr, nullptr);
}

}  // namespace vindara::testing
