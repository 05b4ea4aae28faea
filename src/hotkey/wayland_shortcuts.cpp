#include "hotkey/wayland_shortcuts.h"

#include <chrono>
#include <string>
#include <utility>

#include "hotkey/backend_bus.h"
#include "hotkey/shortcut_holds.h"
#include "hotkey/wayland_classify.h"
#include "utilities/portal_paths.h"

namespace vindara {
namespace {

constexpr const char* kGlobalShortcuts = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kSession = "org.freedesktop.portal.Session";

GVariant* options_with_token(const std::string& token) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    return g_variant_builder_end(&options);
}

class PortalShortcuts {
  public:
    PortalShortcuts(const std::vector<ShortcutBinding>& bindings, Sender<HotkeyEvent>& events,
                    SharedBindingState& status, BackendBus& bus)
        : bindings_(bindings), events_(events), status_(status), bus_(bus) {}

    // The session is closed however the back-end ends, so that a rebuilt
    // back-end never leaves an old session bound beside the new one.
    ~PortalShortcuts() {
        if (!session_.empty())
            bus_.send_and_forget(kPortalService, session_.c_str(), kSession, "Close", nullptr);
    }

    // The state the back-end ended with; none when it was stopped.
    std::optional<ShortcutBindingState> run() {
        register_portal_host(bus_);
        if (bus_.stop_requested()) return std::nullopt;

        if (auto failed = create_session()) return failed;
        if (session_.empty()) return std::nullopt;
        const bool listed_before = list_shortcuts();
        if (bus_.stop_requested()) return std::nullopt;

        // Subscribed before the shortcuts are bound, so that no press after
        // the binding can come before the subscription.
        BusSubscription activated = subscribe_activated();
        BusSubscription deactivated = subscribe_deactivated();

        const std::string token = make_handle_token();
        GVariantPtr shortcuts = build_portal_shortcut_list(bindings_);
        PortalRequestOutcome bound =
            portal_request(bus_, kGlobalShortcuts, "BindShortcuts",
                           g_variant_new("(o@a(sa{sv})s@a{sv})", session_.c_str(), shortcuts.get(),
                                         "", options_with_token(token)),
                           token);
        using Kind = PortalRequestOutcome::Kind;
        if (bound.kind == Kind::Stopped) return std::nullopt;
        if (bound.kind == Kind::CallFailed) return fail(ShortcutBindingState::Unavailable);
        auto list = bound.kind == Kind::Answered && bound.response == 0
                        ? read_bound_shortcuts(bound.results.get())
                        : std::nullopt;
        if (!list) return fail(ShortcutBindingState::Declined);

        const ShortcutBindingState state =
            classify_bound_shortcuts(bindings_, *list, listed_before);
        if (state == ShortcutBindingState::Rejected) return fail(state);
        status_.store(state);
        if (state == ShortcutBindingState::Unconfigured) {
            // Only a hint to the desktop: an older portal has no such method.
            (void)bus_.call(kPortalService, kPortalPath, kGlobalShortcuts, "ConfigureShortcuts",
                            g_variant_new("(osa{sv})", session_.c_str(), "", nullptr), nullptr);
        }
        if (!bus_.listen_until(receiver_gone_)) return std::nullopt;
        return ShortcutBindingState::Bound;
    }

  private:
    ShortcutBindingState fail(ShortcutBindingState state) {
        status_.store(state);
        return state;
    }

    // None once the session is open; else the state to end with.
    std::optional<ShortcutBindingState> create_session() {
        // KDE's portal back-end (Plasma 5.27) registers only the shortcuts
        // that come with the session; its BindShortcuts answers with what the
        // session already has. Other portals take them from BindShortcuts.
        GVariantPtr shortcuts = build_portal_shortcut_list(bindings_);
        PortalRequestOutcome created = create_shortcuts_session(bus_, shortcuts.get());
        if (created.kind == PortalRequestOutcome::Kind::Stopped) return std::nullopt;
        auto session = portal_session_handle(created);
        if (!session) return fail(ShortcutBindingState::Unavailable);
        session_ = *session;
        return std::nullopt;
    }

    // Whether the session already listed a shortcut with keys; every failure
    // here only means "no".
    bool list_shortcuts() {
        const std::string token = make_handle_token();
        PortalRequestOutcome listed = portal_request(
            bus_, kGlobalShortcuts, "ListShortcuts",
            g_variant_new("(o@a{sv})", session_.c_str(), options_with_token(token)), token);
        if (listed.kind != PortalRequestOutcome::Kind::Answered || listed.response != 0)
            return false;
        auto list = read_bound_shortcuts(listed.results.get());
        return list && lists_real_trigger(*list);
    }

    BusSubscription subscribe_activated() {
        return bus_.subscribe(
            kPortalService, kGlobalShortcuts, "Activated", kPortalPath,
            [this](const char*, GVariant* body) {
                const std::optional<std::string> id = read_portal_activation(session_, body);
                if (!id) return;
                // Keys the user gave the shortcuts in the desktop's settings
                // after an unconfigured start: one press shows they work.
                status_.replace(ShortcutBindingState::Unconfigured, ShortcutBindingState::Bound);
                auto event = portal_shortcut_event(bindings_, *id);
                if (!event || !holds_.activated(event->action, std::chrono::steady_clock::now()))
                    return;
                if (!events_.send(*event)) receiver_gone_ = true;
            });
    }

    // A held key is activated again at each of its repeats (KDE's portal
    // passes on every one kglobalaccel reports) and deactivated once.
    BusSubscription subscribe_deactivated() {
        return bus_.subscribe(kPortalService, kGlobalShortcuts, "Deactivated", kPortalPath,
                              [this](const char*, GVariant* body) {
                                  const auto id = read_portal_activation(session_, body);
                                  if (!id) return;
                                  if (auto event = portal_shortcut_event(bindings_, *id))
                                      holds_.deactivated(event->action);
                              });
    }

    const std::vector<ShortcutBinding>& bindings_;
    Sender<HotkeyEvent>& events_;
    SharedBindingState& status_;
    BackendBus& bus_;
    std::string session_;
    ShortcutHolds holds_;
    bool receiver_gone_ = false;
};

}  // namespace

std::optional<ShortcutThreadHandle> spawn_portal_shortcuts(
    const std::vector<ShortcutBinding>& bindings) {
    return spawn_backend_thread(
        "vindara-wayland-hotkeys", bindings,
        [](BackendTask& task) {
            PortalShortcuts shortcuts(task.bindings, task.events, task.status, task.bus);
            return shortcuts.run();
        },
        "Vindara: the compositor did not grant global shortcuts (",
        "); set them up in the system shortcut settings");
}

}  // namespace vindara
