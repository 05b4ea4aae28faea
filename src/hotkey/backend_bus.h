#pragma once
// What a shortcut back-end thread talks to the session bus with: a main
// context of its own, pushed as the thread default while it lives, a bus
// connection of its own, and waits that end early when the back-end is asked
// to stop. The stopping side wakes the context (g_main_context_wakeup), so a
// stop never waits for the bus or for a dialog the user left open.

#include <gio/gio.h>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hotkey/shortcut_handles.h"
#include "utilities/glib_ptr.h"

namespace vindara {

inline constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

// A reply or the error in its place; `stopped` when the wait was given up.
struct BusReply {
    GVariantPtr value;
    std::string error;
    bool stopped = false;
    bool ok() const { return value && !stopped; }
};

// A signal subscription that ends with its holder.
class BusSubscription {
  public:
    using Handler = std::function<void(const char* sender, GVariant* body)>;
    BusSubscription() = default;
    BusSubscription(GDBusConnection* connection, const char* sender, const char* interface,
                    const char* member, const char* object_path, Handler handler);
    BusSubscription(BusSubscription&& other) noexcept;
    BusSubscription& operator=(BusSubscription&& other) noexcept;
    BusSubscription(const BusSubscription&) = delete;
    BusSubscription& operator=(const BusSubscription&) = delete;
    ~BusSubscription();

  private:
    GDBusConnection* connection_ = nullptr;
    guint id_ = 0;
    std::unique_ptr<Handler> handler_;
};

class BackendBus {
  public:
    // `context` is pushed as the thread default (a reference is kept);
    // `stop` may be null for a thread that nothing stops.
    BackendBus(GMainContext* context, std::shared_ptr<std::atomic<bool>> stop);
    ~BackendBus();
    BackendBus(const BackendBus&) = delete;
    BackendBus& operator=(const BackendBus&) = delete;

    // Opens the connection; false, with `problem` filled, without a session bus.
    bool connect(std::string& problem);
    GDBusConnection* connection() const { return connection_.get(); }
    std::string unique_name() const;

    bool stop_requested() const;
    // Runs the context until `done` holds or a stop is asked; false on a stop.
    bool wait(const std::function<bool()>& done);
    // The same with a limit; `timed_out` tells the limit apart from a stop.
    bool wait_for(const std::function<bool()>& done, guint milliseconds, bool& timed_out);

    // Listening: the context runs until `ended` is set (true) or a stop is
    // asked (false), looking at the stop flag at least every 250 ms.
    bool listen_until(const bool& ended);

    // A method call, waited for (`reply_type` null: any reply).
    BusReply call(const char* destination, const char* object_path, const char* interface,
                  const char* method, GVariant* parameters, const char* reply_type);
    // A call whose answer does not matter, written out before this returns.
    void send_and_forget(const char* destination, const char* object_path, const char* interface,
                         const char* method, GVariant* parameters);

    BusSubscription subscribe(const char* sender, const char* interface, const char* member,
                              const char* object_path, BusSubscription::Handler handler);

  private:
    struct Pending;
    static void on_reply(GObject* source, GAsyncResult* result, gpointer data);

    GUniquePtr<GMainContext> context_;
    std::shared_ptr<std::atomic<bool>> stop_;
    GObjectPtr<GDBusConnection> connection_;
    GObjectPtr<GCancellable> cancellable_;
    // Calls whose replies have not come back; they must outlive their
    // callbacks, which a stop leaves to the destructor.
    std::list<std::unique_ptr<Pending>> pending_;
};

// ---- The back-end thread ---------------------------------------------------

// What a back-end's task works with on its thread.
struct BackendTask {
    const std::vector<ShortcutBinding>& bindings;
    Sender<HotkeyEvent>& events;
    SharedBindingState& status;
    BackendBus& bus;

    void publish(ShortcutBindingState state) const;
};

// The task's last state; none when it was stopped.
using BackendRun = std::function<std::optional<ShortcutBindingState>(BackendTask&)>;

// Starts `thread_name` with its own context and bus connection and runs the
// task there. A task that ends on its own publishes its state and, unless it
// is Bound, AlreadyBound or Partial, writes "{line_start}{state}{line_end}"
// on standard error. No session bus: Unavailable. None for an empty list or
// when the thread cannot start.
std::optional<ShortcutThreadHandle> spawn_backend_thread(
    std::string_view thread_name, const std::vector<ShortcutBinding>& bindings, BackendRun run,
    std::string line_start, std::string line_end);

// "{line_start}{state}{line_end}" and a line feed on standard error.
void report_binding_state(ShortcutBindingState state, std::string_view line_start,
                          std::string_view line_end);

// ---- The portal's request convention -------------------------------------

struct PortalRequestOutcome {
    enum class Kind {
        Answered,    // a Response arrived; see `response`
        CallFailed,  // the method call itself failed
        Unreadable,  // the Response body was not (u a{sv})
        Stopped,
    };
    Kind kind = Kind::CallFailed;
    std::uint32_t response = 2;
    GVariantPtr results;  // a{sv}, on Answered
    std::string error;
};

// Subscribes to the Response of the request `token` names (from the portal
// alone), calls `method` of `interface` on the portal object, and waits for
// the Response. `parameters` must carry `token` as its handle_token.
PortalRequestOutcome portal_request(BackendBus& bus, const char* interface, const char* method,
                                    GVariant* parameters, const std::string& token);

// CreateSession of GlobalShortcuts with fresh tokens; `shortcuts`, when
// given, is passed along in the options too.
PortalRequestOutcome create_shortcuts_session(BackendBus& bus, GVariant* shortcuts);

// The session a successful CreateSession answer names ("session_handle", an
// object path sent as a string or as a path).
std::optional<std::string> portal_session_handle(const PortalRequestOutcome& created);

// Announces the application to the portal before any other call of this
// connection; every failure is ignored.
void register_portal_host(BackendBus& bus);

}  // namespace vindara
