/*
 * Serves the tray icon as a StatusNotifierItem, with its dbusmenu menu, on a dedicated thread that
 * runs its own GMainContext. Registration is a chain of asynchronous steps on that thread: find
 * the bus address, connect, export both objects, take a bus name, find the watcher's owner and
 * register with it. Any failure is reported once, after which the watcher's name is watched. The
 * main thread builds menu entries and posts them to the tray thread, which alone owns the item
 * tree. Clicks and item methods travel back through a channel the main thread polls. stop posts a
 * quit and joins, and tear_down cancels and drains every call still out before the object goes.
 */
#include "menu_bar/tray_service.h"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "capture/x11_capture.h"
#include "menu_bar/dbus_menu.h"
#include "utilities/channel.h"
#include "utilities/sandbox.h"
#include "utilities/thread.h"

namespace vindara {

namespace {

// The path where the item is exported; the watcher is told only the service name.
constexpr const char* kItemPath = "/StatusNotifierItem";
// The item's "Menu" property points hosts at this path, and menu signals are emitted from it.
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// Parsed once in connected, which uses only the first interface of the resulting node.
constexpr const char* kItemXml = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconThemePath" type="s" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
</node>)xml";

// Only the menu methods that on_menu_call names are answered with data; any other call gets an
// UnknownMethod error.
constexpr const char* kMenuXml = R"xml(<node>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg type="i" name="parentId" direction="in"/>
   <arg type="i" name="recursionDepth" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="u" name="revision" direction="out"/>
   <arg type="(ia{sv}av)" name="layout" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg type="ai" name="ids" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="a(ia{sv})" name="properties" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg type="i" name="id" direction="in"/>
   <arg type="s" name="name" direction="in"/>
   <arg type="v" name="value" direction="out"/>
  </method>
  <method name="Event">
   <arg type="i" name="id" direction="in"/>
   <arg type="s" name="eventId" direction="in"/>
   <arg type="v" name="data" direction="in"/>
   <arg type="u" name="timestamp" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg type="a(isvu)" name="events" direction="in"/>
   <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <method name="AboutToShow">
   <arg type="i" name="id" direction="in"/>
   <arg type="b" name="needUpdate" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
   <arg type="ai" name="ids" direction="in"/>
   <arg type="ai" name="updatesNeeded" direction="out"/>
   <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated">
   <arg type="a(ia{sv})" name="updatedProps"/>
   <arg type="a(ias)" name="removedProps"/>
  </signal>
  <signal name="LayoutUpdated">
   <arg type="u" name="revision"/>
   <arg type="i" name="parent"/>
  </signal>
  <signal name="ItemActivationRequested">
   <arg type="i" name="id"/>
   <arg type="u" name="timestamp"/>
  </signal>
 </interface>
</node>)xml";

using NodeInfoPtr = GUniquePtr<GDBusNodeInfo>;

// The XML is fixed in the program, so a parse failure is reported through panic rather than
// through fail.
NodeInfoPtr parse_node(const char* xml) {
    GErrorHolder error;
    NodeInfoPtr node(g_dbus_node_info_new_for_xml(xml, error.out()));
    if (!node) panic("tray introspection data does not parse");
    return node;
}

// Shared by every ServedTray in the process, so each one requests a distinct name. For example,
// the second tray in process 4242 asks for "org.kde.StatusNotifierItem-4242-2".
std::atomic<unsigned> item_counter{0};

// For a remote D-Bus error, the GDBus prefix is removed and the error name is put in front. For
// example, a ServiceUnknown reply becomes "org.freedesktop.DBus.Error.ServiceUnknown: " followed
// by the bare message. A null error gives "unknown error".
std::string error_text(GError* error) {
    if (!error) return "unknown error";
    GCharPtr remote = GCharPtr::adopt(g_dbus_error_get_remote_error(error));
    std::string message = error->message ? error->message : "unknown error";
    if (remote) {
        // The message starts with the remote error's name in GDBus's own
        // wording; name it once, plainly.
        GUniquePtr<GError> stripped(g_error_copy(error));
        g_dbus_error_strip_remote_error(stripped.get());
        message = std::string(remote.get()) + ": " + stripped->message;
    }
    return message;
}

// Pixmaps with no bytes are skipped, so a look without pixmaps gives an empty array. The result is
// floating and is consumed by the "@" of the caller's format.
GVariant* pixmaps_variant(const std::vector<TrayPixmap>& pixmaps) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    for (const TrayPixmap& pixmap : pixmaps) {
        if (pixmap.argb.empty()) continue;
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.argb.data(),
                                                    pixmap.argb.size(), 1);
        g_variant_builder_add(&builder, "(ii@ay)", pixmap.width, pixmap.height, bytes);
    }
    return g_variant_builder_end(&builder);
}

GVariant* empty_pixmaps() {
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

// "&s" only borrows each string from the array, so every name is copied into a std::string while
// the array is still alive.
std::vector<std::string> string_list(GVariant* array) {
    std::vector<std::string> names;
    GVariantIter iter;
    g_variant_iter_init(&iter, array);
    const char* name = nullptr;
    while (g_variant_iter_next(&iter, "&s", &name)) names.emplace_back(name);
    return names;
}

// One instance serves one tray. Its public methods are called on the main thread, and everything
// else runs on the tray thread.
class ServedTray final : public TrayHandle {
  public:
    // Creates the context and loop, but nothing runs on them until start spawns the thread. The
    // sender stays here for the tray thread's use, and the receiver serves try_receive.
    ServedTray(const AppSettings& settings, TrayItemLook look, TrayDisplaySource displays)
        : settings_(settings),
          look_(std::move(look)),
          displays_(std::move(displays)),
          context_(g_main_context_new()),
          loop_(g_main_loop_new(context_.get(), false)),
          cancellable_(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {
        auto [sender, receiver] = make_channel<TrayMessage>();
        sender_ = std::move(sender);
        receiver_ = std::move(receiver);
    }

    // Joins the tray thread before any member is destroyed, because callbacks still queued on the
    // thread hold `this`.
    ~ServedTray() override { stop(); }

    // Starts the tray thread and returns at once: the thread connects,
    // exports the item and its menu and registers them, and says itself when
    // that fails.
    Result<Unit> start() {
        // The first menu is built here, on the calling (main) thread, as every
        // later one is, before the tray thread can be asked for it.
        entries_ = build_tray_menu_entries(settings_, {}, displays_());
        // Set on the main thread so that menu_entry_count can answer without touching the tray
        // thread's data.
        entry_count_ = entries_.size();
        root_ = tray_menu_items(entries_);

        auto thread = spawn_thread("vindara-tray", [this] { serve(); });
        // Without a thread, thread_ is not joinable, so update_menu and stop both return at once.
        if (!thread) return make_error("the tray thread could not start");
        thread_ = std::move(*thread);
        return Unit{};
    }

    // Never blocks. It returns no message when the channel is empty.
    std::optional<TrayMessage> try_receive() override { return receiver_.try_receive(); }

    void update_menu(bool has_last_capture, bool shortcuts_need_setup) override {
        // A tray that never started has no thread to take the update, so nothing is built.
        if (!thread_.joinable()) return;
        TrayMenuFlags flags{has_last_capture, shortcuts_need_setup};
        // Held by a shared_ptr because the task is stored in a std::function, which must be
        // copyable. The copies share one vector instead of duplicating it.
        auto entries = std::make_shared<std::vector<TrayMenuEntry>>(
            build_tray_menu_entries(settings_, flags, displays_()));
        // Updated at once on the main thread, before the tray thread has taken the entries.
        entry_count_ = entries->size();
        post_to_tray_thread([this, entries] {
            entries_ = std::move(*entries);
            root_ = tray_menu_items(entries_);
            // Revision 2 is the first update's, since the first menu counts as revision 1. Parent
            // 0 tells hosts the whole menu changed, and GetLayout returns the new number.
            ++revision_;
            emit_menu_signal("LayoutUpdated", g_variant_new("(ui)", revision_, 0));
        });
    }

    std::size_t menu_entry_count() override { return entry_count_; }

    bool service_running() const override {
        return registration_.load() == Registration::Registered;
    }

    bool registration_failed() const override {
        return registration_.load() == Registration::Failed;
    }

    void register_again() override {
        Registration failed = Registration::Failed;
        // The exchange from Failed to Pending lets only one resume be posted per failure. A tray
        // that is Pending or Registered is left alone.
        if (!registration_.compare_exchange_strong(failed, Registration::Pending)) return;
        post_to_tray_thread([this] { resume_registration(); });
    }

  private:
    enum class Registration : std::uint8_t { Pending, Registered, Failed };

    // Hands `task` to the tray thread, which runs it in the order asked, and
    // returns at once. Tasks still queued when the thread ends run during its
    // tear-down, or are dropped with its context.
    void post_to_tray_thread(std::function<void()> task) {
        // A zero-delay timeout on the tray's own context. It runs on the tray thread even when it
        // is posted before the loop has started.
        add_self_owned_timeout(
            0,
            [task = std::move(task)] {
                task();
                return false;
            },
            context_.get());
    }

    void serve() {
        // Made the thread default so that the GIO calls started below, and the objects registered
        // later, deliver their callbacks on this context and thread.
        g_main_context_push_thread_default(context_.get());
        connect();
        g_main_loop_run(loop_.get());
        // Runs after the loop quits and before the context is popped, so the callbacks it drains
        // still run on this context.
        tear_down();
        g_main_context_pop_thread_default(context_.get());
    }

    // The registration's steps, each answered on the tray thread: connect,
    // export the item and its menu, take the bus name, find the watcher's
    // owner and register with it. Nothing on this thread waits for the bus,
    // so stopping never waits for a busy or hung panel.
    void connect() {
        // Where no bus is named, finding its address may start one
        // (autolaunch) and wait for it: that is done on GLib's worker pool,
        // so this thread goes on serving the menu and a stop is not held up.
        // A stop drops the answer; the lookup ends in its own time.
        ++outstanding_;
        auto task = GObjectPtr<GTask>::adopt(g_task_new(
            nullptr, cancellable_.get(),
            [](GObject*, GAsyncResult* result, gpointer data) {
                auto* self = static_cast<ServedTray*>(data);
                --self->outstanding_;
                GErrorHolder error;
                GCharPtr address = GCharPtr::adopt(
                    static_cast<char*>(g_task_propagate_pointer(G_TASK(result), error.out())));
                // A cancellation comes only from tear_down, so it ends the chain without reporting
                // a failure.
                if (error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
                if (!address) return self->fail(error_text(error.get()));
                self->connect_to(address.get());
            },
            this));
        // On cancellation the callback runs at once, without waiting for the worker's blocking
        // lookup to finish.
        g_task_set_return_on_cancel(task.get(), true);
        // The blocking address lookup runs on a GLib worker thread, leaving this thread free to
        // serve its context.
        g_task_run_in_thread(task.get(), [](GTask* task, gpointer, gpointer, GCancellable*) {
            GError* error = nullptr;
            char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
            if (address)
                g_task_return_pointer(task, address, g_free);
            else
                g_task_return_error(task, error);
        });
    }

    void connect_to(const char* address) {
        // A connection of our own: closing it on stop takes the item off the
        // bus at once, whatever else the process keeps on the shared one.
        ++outstanding_;
        // The message-bus flag makes GDBus perform the bus handshake during setup, which gives the
        // connection a unique name. take_name relies on that name in a sandbox.
        g_dbus_connection_new_for_address(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, cancellable_.get(),
            [](GObject*, GAsyncResult* result, gpointer data) {
                auto* self = static_cast<ServedTray*>(data);
                --self->outstanding_;
                GErrorHolder error;
                auto connection = GObjectPtr<GDBusConnection>::adopt(
                    g_dbus_connection_new_for_address_finish(result, error.out()));
                if (error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
                if (!connection) return self->fail(error_text(error.get()));
                self->connected(std::move(connection));
            },
            this);
    }

    void connected(GObjectPtr<GDBusConnection> connection) {
        connection_ = std::move(connection);
        // Without this, the bus closing the connection, or close_connection doing so, could end
        // the process.
        g_dbus_connection_set_exit_on_close(connection_.get(), false);

        // Static, so the vtables and parsed nodes are shared by every instance. Each registration
        // passes `this` as the user data that the handlers cast back.
        static const GDBusInterfaceVTable item_vtable = {
            &ServedTray::on_item_call, &ServedTray::on_item_property, nullptr, {}};
        static const GDBusInterfaceVTable menu_vtable = {
            &ServedTray::on_menu_call, &ServedTray::on_menu_property, nullptr, {}};
        static const NodeInfoPtr item_node = parse_node(kItemXml);
        static const NodeInfoPtr menu_node = parse_node(kMenuXml);
        GErrorHolder error;
        item_registration_ = g_dbus_connection_register_object(
            connection_.get(), kItemPath, item_node->interfaces[0], &item_vtable, this, nullptr,
            error.out());
        // The menu is registered only after the item. If the item fails, menu_registration_ stays
        // 0 and `error` holds the item's error, so the check below covers both registrations.
        if (item_registration_ != 0)
            menu_registration_ = g_dbus_connection_register_object(
                connection_.get(), kMenuPath, menu_node->interfaces[0], &menu_vtable, this, nullptr,
                error.out());
        // Both registrations are undone and the connection is closed before the failure is
        // reported. This leaves connection_ empty, so a later resume starts again from connect.
        if (menu_registration_ == 0) {
            std::string failure = error_text(error.get());
            close_connection();
            return fail(failure);
        }
        take_name();
    }

    void take_name() {
        // In a sandbox no RequestName is made: the connection's unique name is the one given to
        // the watcher.
        if (is_sandboxed()) {
            service_name_ = g_dbus_connection_get_unique_name(connection_.get());
            name_taken_ = true;
            return find_watcher();
        }
        service_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" +
                        std::to_string(++item_counter);
        call_bus("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                 "RequestName", g_variant_new("(su)", service_name_.c_str(), 4u /* do not queue */),
                 G_VARIANT_TYPE("(u)"), -1, [this](GVariant* reply, GError* error) {
                     if (!reply) return fail(error_text(error));
                     guint32 result = 0;
                     g_variant_get(reply, "(u)", &result);
                     // A reply of 1 means this connection became the primary owner. Because the
                     // request said not to queue, any other reply means someone else holds the
                     // name.
                     if (result != 1) return fail("the bus name " + service_name_ + " is taken");
                     name_taken_ = true;
                     find_watcher();
                 });
    }

    // A GetNameOwner error means no watcher is on the bus right now. fail then starts watching its
    // name, so a watcher that appears later gets the item.
    void find_watcher() {
        registering_ = true;
        call_bus("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                 "GetNameOwner", g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(s)"), -1,
                 [this](GVariant* reply, GError*) {
                     if (!reply) {
                         registering_ = false;
                         return fail("no StatusNotifierWatcher on the session bus");
                     }
                     const char* owner = nullptr;
                     g_variant_get(reply, "(&s)", &owner);
                     register_with(owner);
                 });
    }

    void register_with(const std::string& owner) {
        registering_ = true;
        call_bus(owner.c_str(), "/StatusNotifierWatcher", kWatcherName,
                 "RegisterStatusNotifierItem", g_variant_new("(s)", service_name_.c_str()), nullptr,
                 10000, [this, owner](GVariant* reply, GError* error) {
                     registering_ = false;
                     // A refusal is not asked again of the same owner but for a
                     // refresh; a new owner is asked at once.
                     registered_owner_ = owner;
                     if (reply) {
                         registration_.store(Registration::Registered);
                         watch_watcher();
                     } else {
                         fail(error_text(error));
                     }
                     // A different owner that appeared during the call is asked next. For example,
                     // if A is asked and B appears meanwhile, A's answer is followed by a request
                     // to B. An owner equal to the one just asked is dropped.
                     if (!pending_owner_.empty() && pending_owner_ != registered_owner_)
                         return register_with(std::exchange(pending_owner_, {}));
                     pending_owner_.clear();
                 });
    }

    // The registration failed: said once on standard error, and the
    // watcher's name watched from now on.
    void fail(const std::string& failure) {
        // Stored before printing, so that a main thread checking registration_failed already sees
        // the failure.
        registration_.store(Registration::Failed);
        std::fprintf(stderr, "Vindara: tray registration failed: %s\n", failure.c_str());
        // Does nothing while no name is taken, for example after a connection failure. Only
        // register_again can then resume the chain.
        watch_watcher();
    }

    // Asked again (a refresh after a failure): from the step that failed.
    void resume_registration() {
        // Tasks may still run during tear_down, and none may start new calls there.
        if (stopping_) return;
        if (!connection_) return connect();
        if (!name_taken_) return take_name();
        // While a watcher request is in flight, that request's answer decides the outcome, so
        // nothing new is asked.
        if (!registering_) find_watcher();
    }

    // A panel that starts later, restarts, or another one taking over, starts
    // with no items: register again with whoever owns the watcher's name next.
    void watch_watcher() {
        // At most one watch exists. The first appeared callback reports the current owner, and if
        // that is the owner just registered with, it is ignored.
        if (watch_ != 0 || !name_taken_) return;
        watch_ = g_bus_watch_name_on_connection(
            connection_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
            &ServedTray::on_watcher_appeared, nullptr, this, nullptr);
    }

    using BusAnswer = std::function<void(GVariant* reply, GError* error)>;

    // An asynchronous call on the tray's connection; `then` runs on the tray
    // thread with the reply or the error, unless the tray is stopping.
    void call_bus(const char* destination, const char* path, const char* interface,
                  const char* method, GVariant* parameters, const GVariantType* reply_type,
                  int timeout_ms, BusAnswer then) {
        // Heap-allocated because the C callback can carry only one pointer. The callback takes
        // ownership and frees it on every path.
        struct Call {
            ServedTray* self;
            BusAnswer then;
        };
        ++outstanding_;
        g_dbus_connection_call(
            connection_.get(), destination, path, interface, method, parameters, reply_type,
            G_DBUS_CALL_FLAGS_NONE, timeout_ms, cancellable_.get(),
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Call> call(static_cast<Call*>(data));
                --call->self->outstanding_;
                GErrorHolder error;
                GVariantPtr reply = GVariantPtr::adopt(
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
                // A cancelled call skips `then`, so no answer handler runs during tear_down.
                if (error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
                call->then(reply.get(), error.get());
            },
            new Call{this, std::move(then)});
    }

    void close_connection() {
        if (!connection_) return;
        // Exchanging the ids for 0 makes a second call do nothing.
        if (item_registration_ != 0)
            g_dbus_connection_unregister_object(connection_.get(),
                                                std::exchange(item_registration_, 0));
        if (menu_registration_ != 0)
            g_dbus_connection_unregister_object(connection_.get(),
                                                std::exchange(menu_registration_, 0));
        g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
        connection_.reset();
    }

    void tear_down() {
        // Calls still out end as cancelled; their callbacks run here, before
        // this object goes. Nothing new is asked from now on.
        stopping_ = true;
        g_cancellable_cancel(cancellable_.get());
        while (outstanding_ > 0) g_main_context_iteration(context_.get(), true);
        // Unwatching comes before closing, while the connection the watch uses is still open.
        if (watch_ != 0) g_bus_unwatch_name(std::exchange(watch_, 0));
        close_connection();
        // Let the context run what unwatching and closing left queued.
        while (g_main_context_iteration(context_.get(), false)) {
        }
    }

    // Ends the tray thread and waits for it: its calls out are cancelled and
    // its own connection closed, none of which waits for the bus.
    void stop() {
        // A tray that never started, or has already been stopped, returns at once.
        if (!thread_.joinable()) return;
        // Queued for the thread's loop even before that loop runs, where a
        // quit asked earlier would be lost.
        post_to_tray_thread([loop = loop_.get()] { g_main_loop_quit(loop); });
        thread_.join();
    }

    void emit_menu_signal(const char* name, GVariant* parameters) {
        if (!connection_) return;
        // A null destination broadcasts the signal. Without a connection the signal is dropped,
        // and a host that connects later reads the current layout through GetLayout.
        g_dbus_connection_emit_signal(connection_.get(), nullptr, kMenuPath,
                                      "com.canonical.dbusmenu", name, parameters, nullptr);
    }

    void send(const TrayMessage& message) { sender_.send(message); }

    static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner,
                                    gpointer data) {
        auto* self = static_cast<ServedTray*>(data);
        // Ignores an owner that was already asked, including the current owner reported when the
        // watch starts right after a success.
        if (self->stopping_ || owner == nullptr || self->registered_owner_ == owner) return;
        // One request at a time: the newest owner seen is kept and is asked when the current
        // request answers.
        if (self->registering_) {
            self->pending_owner_ = owner;
            return;
        }
        // Marked Pending before the request, so the main thread sees neither Registered nor Failed
        // while the request is in flight.
        self->registration_.store(Registration::Pending);
        self->register_with(owner);
    }
    static void on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<ServedTray*>(data);
        std::string_view name = method;
        // A left click captures a region, and a middle (secondary) click quits. On Scroll only a
        // negative delta captures, whatever the orientation, and a positive delta does nothing.
        if (name == "Activate") {
            self->send(TrayAction{MenuAction::CaptureRegion});
        } else if (name == "SecondaryActivate") {
            self->send(TrayQuit{});
        } else if (name == "Scroll") {
            gint32 delta = 0;
            const char* orientation = nullptr;
            g_variant_get(parameters, "(i&s)", &delta, &orientation);
            if (delta < 0) self->send(TrayAction{MenuAction::CaptureRegion});
        } else {
            // ContextMenu: hosts show the exported menu instead.
            g_dbus_method_invocation_return_dbus_error(
                invocation, "org.freedesktop.DBus.Error.NotSupported",
                "the item has no menu of its own; use the exported menu");
            return;
        }
        // A null value gives the empty reply that these methods declare.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    static GVariant* on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                      const gchar* property, GError** error, gpointer data) {
        const TrayItemLook& look = static_cast<ServedTray*>(data)->look_;
        std::string_view name = property;
        if (name == "Category") return g_variant_new_string("ApplicationStatus");
        if (name == "Id") return g_variant_new_string(look.id.c_str());
        if (name == "Title") return g_variant_new_string("Vindara");
        if (name == "Status") return g_variant_new_string("Active");
        if (name == "WindowId") return g_variant_new_int32(0);
        if (name == "IconThemePath") return g_variant_new_string(look.icon_theme_path.c_str());
        if (name == "Menu") return g_variant_new_object_path(kMenuPath);
        if (name == "ItemIsMenu") return g_variant_new_boolean(false);
        // May be empty when a pixmap is to be shown instead; see published_icon_name.
        if (name == "IconName") return g_variant_new_string(published_icon_name(look).c_str());
        if (name == "IconPixmap") return pixmaps_variant(look.pixmaps);
        if (name == "OverlayIconName" || name == "AttentionIconName" ||
            name == "AttentionMovieName")
            return g_variant_new_string("");
        if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return empty_pixmaps();
        // The tooltip tuple is (icon name, pixmaps, title, body), with an empty body.
        if (name == "ToolTip")
            return g_variant_new("(s@a(iiay)ss)", look.icon_name.c_str(),
                                 pixmaps_variant(look.pixmaps), look.title_text.c_str(), "");
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
        return nullptr;
    }

    static GVariant* on_menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                      const gchar* property, GError** error, gpointer data) {
        const TrayItemLook& look = static_cast<ServedTray*>(data)->look_;
        std::string_view name = property;
        if (name == "Version") return g_variant_new_uint32(3);
        if (name == "TextDirection") return g_variant_new_string("ltr");
        if (name == "Status") return g_variant_new_string("normal");
        if (name == "IconThemePath") {
            const char* folders[] = {look.icon_theme_path.c_str()};
            // The dbusmenu IconThemePath is a string array, so the item's single folder is wrapped
            // in a one-element list.
            return g_variant_new_strv(folders, 1);
        }
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
        return nullptr;
    }

    // True when the item was found and activated (or needed nothing).
    bool handle_event(std::int32_t id, std::string_view event) {
        const DbusMenuItem* item = find_menu_item(root_, id);
        if (!item) return false;
        // Only a "clicked" event on an enabled item that carries a message sends anything. Other
        // events on a known item are accepted silently, so the host gets no error.
        if (event == "clicked" && item->message && item->enabled) send(*item->message);
        return true;
    }

    static void on_menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<ServedTray*>(data);
        std::string_view name = method;
        auto unknown_item = [invocation](std::int32_t id) {
            g_dbus_method_invocation_return_dbus_error(
                invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                ("no menu item " + std::to_string(id)).c_str());
        };
        // The handlers run on the tray thread, because the objects were registered from it, so
        // they can read root_ and revision_ directly.
        if (name == "GetLayout") {
            gint32 parent = 0;
            gint32 depth = -1;
            GVariant* names = nullptr;
            g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
            // The "@as" format hands out a new reference, which this adopt releases on every
            // return path.
            GVariantPtr names_owner = GVariantPtr::adopt(names);
            const DbusMenuItem* item = find_menu_item(self->root_, parent);
            if (!item) return unknown_item(parent);
            GVariantPtr layout = dbus_menu_layout(*item, depth, string_list(names));
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(u@(ia{sv}av))", self->revision_, layout.get()));
        } else if (name == "GetGroupProperties") {
            GVariant* ids = nullptr;
            GVariant* names = nullptr;
            g_variant_get(parameters, "(@ai@as)", &ids, &names);
            GVariantPtr ids_owner = GVariantPtr::adopt(ids);
            GVariantPtr names_owner = GVariantPtr::adopt(names);
            std::vector<std::string> wanted = string_list(names);
            GVariantBuilder builder;
            g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ia{sv})"));
            gsize count = 0;
            const gint32* list =
                static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
            // Unknown ids are skipped without an error, so asking for ids 1 and 99 returns
            // properties for 1 only.
            for (gsize i = 0; i < count; ++i) {
                const DbusMenuItem* item = find_menu_item(self->root_, list[i]);
                if (!item) continue;
                GVariantPtr properties = dbus_menu_item_properties(*item, wanted);
                g_variant_builder_add(&builder, "(i@a{sv})", item->id, properties.get());
            }
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&builder)));
        } else if (name == "GetProperty") {
            gint32 id = 0;
            const char* property = nullptr;
            g_variant_get(parameters, "(i&s)", &id, &property);
            const DbusMenuItem* item = find_menu_item(self->root_, id);
            if (!item) return unknown_item(id);
            // The filter holds only the asked name, so a property the item does not carry is
            // missing from the dictionary. An example is "shortcut" on an item without one.
            GVariantPtr properties = dbus_menu_item_properties(*item, {property});
            GVariantPtr value =
                GVariantPtr::adopt(g_variant_lookup_value(properties.get(), property, nullptr));
            if (!value) {
                g_dbus_method_invocation_return_dbus_error(
                    invocation, "org.freedesktop.DBus.Error.InvalidArgs", "no such property");
                return;
            }
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value.get()));
        } else if (name == "Event") {
            gint32 id = 0;
            const char* event = nullptr;
            // The event data and timestamp are skipped by passing null for them.
            g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
            if (!self->handle_event(id, event)) return unknown_item(id);
            g_dbus_method_invocation_return_value(invocation, nullptr);
        } else if (name == "EventGroup") {
            GVariantIter* events = nullptr;
            g_variant_get(parameters, "(a(isvu))", &events);
            GUniquePtr<GVariantIter> events_owner(events);
            GVariantBuilder errors;
            g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
            gint32 id = 0;
            const char* event = nullptr;
            while (g_variant_iter_loop(events, "(i&svu)", &id, &event, nullptr, nullptr))
                if (!self->handle_event(id, event)) g_variant_builder_add(&errors, "i", id);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
        } else if (name == "AboutToShow") {
            gint32 id = 0;
            g_variant_get(parameters, "(i)", &id);
            if (!find_menu_item(self->root_, id)) return unknown_item(id);
            // Always false: the menu is never rebuilt on demand, and changes are announced through
            // LayoutUpdated instead.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
        } else if (name == "AboutToShowGroup") {
            GVariantIter* ids = nullptr;
            g_variant_get(parameters, "(ai)", &ids);
            GUniquePtr<GVariantIter> ids_owner(ids);
            GVariantBuilder updates;
            g_variant_builder_init(&updates, G_VARIANT_TYPE("ai"));
            GVariantBuilder errors;
            g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
            gint32 id = 0;
            while (g_variant_iter_next(ids, "i", &id))
                if (!find_menu_item(self->root_, id)) g_variant_builder_add(&errors, "i", id);
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(aiai)", &updates, &errors));
        } else {
            g_dbus_method_invocation_return_dbus_error(
                invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no such method");
        }
    }

    AppSettings settings_;
    TrayItemLook look_;
    TrayDisplaySource displays_;
    Sender<TrayMessage> sender_;
    Receiver<TrayMessage> receiver_;
    // Atomic because the tray thread writes it while the main thread reads it and register_again
    // swaps it.
    std::atomic<Registration> registration_{Registration::Pending};

    // The menu's entries as last built, hidden ones included; the tray
    // thread holds them once it has taken the update. Main thread.
    std::size_t entry_count_ = 0;

    // Tray thread only, once started (the main thread hands updates over
    // with post_to_tray_thread).
    std::vector<TrayMenuEntry> entries_;
    DbusMenuItem root_;
    // Counts published layouts. It starts at 1 for the menu built in start and is raised by each
    // update.
    guint32 revision_ = 1;
    std::string service_name_;
    bool name_taken_ = false;
    bool registering_ = false;      // finding the watcher or waiting for its answer
    std::string registered_owner_;  // the watcher's owner last asked
    std::string pending_owner_;     // a new owner seen while registering
    // Raised before each asynchronous request and lowered first thing in its callback. tear_down
    // waits for it to reach 0.
    int outstanding_ = 0;           // asynchronous calls not yet answered
    bool stopping_ = false;

    GUniquePtr<GMainContext> context_;
    GUniquePtr<GMainLoop> loop_;
    GObjectPtr<GCancellable> cancellable_;
    GObjectPtr<GDBusConnection> connection_;
    guint item_registration_ = 0;
    guint menu_registration_ = 0;
    guint watch_ = 0;
    std::thread thread_;
};

}  // namespace

TrayItemLook current_tray_item_look() {
    TrayItemLook look;
    // The title text shown in the tooltip.
    look.title_text = "Vindara 1.0.2";
    // The agent's own folder answers for its own icon without waiting for
    // GTK's read of the desktop's themes; GTK is asked only when it lacks it.
    const std::string theme_name = look.id + "-tray";
    // The agent's own icon folder is checked first, and the desktop's icon theme only when that
    // check fails.
    look.has_theme_icon = own_icon_folder_has_icon(theme_name) || icon_theme_has_icon(theme_name);
    look.icon_name = look.has_theme_icon ? theme_name : tray_icon_name();
    look.icon_theme_path = tray_icon_theme_dir();
    look.pixmaps = tray_icon_pixmaps();
    return look;
}

std::string published_icon_name(const TrayItemLook& look) {
    bool pixmap_stands_in = std::any_of(look.pixmaps.begin(), look.pixmaps.end(),
                                        [](const TrayPixmap& p) { return !p.argb.empty(); });
    // With no theme icon but at least one non-empty pixmap, the name is left empty so that hosts
    // draw the pixmap. For example, a look with has_theme_icon false and one 22x22 pixmap
    // publishes "".
    if (!look.has_theme_icon && pixmap_stands_in) return "";
    return look.icon_name;
}

TrayDisplaySource current_tray_displays() {
    // The returned callable reads the environment and the monitors each time it is called, so
    // every menu build sees the displays as they are at that moment.
    return [] {
        bool wayland = std::getenv("WAYLAND_DISPLAY") != nullptr;
        bool x11 = std::getenv("DISPLAY") != nullptr;
        // Checked here as well, so that no RandR query is made on Wayland or without DISPLAY.
        if (wayland || !x11) return std::vector<TrayDisplayEntry>{};
        return tray_display_entries(list_randr_monitors(), wayland, x11);
    };
}

Result<std::unique_ptr<TrayHandle>> start_tray_service(const AppSettings& settings,
                                                       TrayItemLook look,
                                                       TrayDisplaySource displays) {
    auto tray = std::make_unique<ServedTray>(settings, std::move(look), std::move(displays));
    auto started = tray->start();
    // When start fails, the tray is destroyed here. It has no thread, so its destructor returns at
    // once.
    if (!started) return Unexpected(started.error());
    return std::unique_ptr<TrayHandle>(std::move(tray));
}

}  // namespace vindara
