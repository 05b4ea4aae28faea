/*
 * Runs the KDE back-end on its own thread: each capture action is registered with kglobalaccel
 * under the agent's component, then its keys are chosen and set one by one. The press and release
 * signals of the component are subscribed before any key is set and feed a hold tracker, so only
 * the first report of a held key becomes a hotkey event. How many actions kglobalaccel actually
 * granted sets the state published in the status byte: Bound, Partial or Unconfigured, or
 * Unavailable when registration fails. The thread then listens until the bus stops or the event
 * receiver goes away.
 */
#include "hotkey/kde_shortcuts.h"

#include <chrono>
#include <string>

#include "hotkey/backend_bus.h"
#include "hotkey/kde_config.h"
#include "hotkey/shortcut_holds.h"
#include "hotkey/wayland_classify.h"

namespace vindara {
namespace {

constexpr const char* kKGlobalAccelService = "org.kde.kglobalaccel";
constexpr const char* kKGlobalAccelPath = "/kglobalaccel";
constexpr const char* kKGlobalAccelInterface = "org.kde.KGlobalAccel";
constexpr const char* kComponentInterface = "org.kde.kglobalaccel.Component";
// SetPresent (2) and NoAutoloading (4): the keys given are the ones to use,
// whatever kglobalaccel remembers from an earlier run.
constexpr guint32 kSetShortcutFlags = 6;

constexpr std::string_view kKdeLineStart = "Vindara: KDE did not grant global shortcuts (";
constexpr std::string_view kKdeLineEnd = "); set them up in System Settings, Keyboard, Shortcuts";

void report_kde_state(ShortcutBindingState state) {
    // The state goes between the shared start and end of the KDE report line.
    report_binding_state(state, kKdeLineStart, kKdeLineEnd);
}

GVariant* action_id_variant(const KdeActionId& id) {
    const char* parts[] = {id.component.c_str(), id.action.c_str(), id.component_friendly.c_str(),
                           id.action_friendly.c_str()};
    // The floating variant is consumed by the "@as" in the caller's g_variant_new, so the caller
    // does not free it.
    return g_variant_new_strv(parts, 4);
}

std::vector<KdeShortcutInfo> read_shortcut_infos(GVariant* reply) {
    std::vector<KdeShortcutInfo> infos;
    // A reply of any other shape, or none, gives an empty list, and choose_kde_keys then falls
    // back to the file's text.
    if (!reply || !g_variant_is_of_type(reply, G_VARIANT_TYPE("(a(ssssssaiai))"))) return infos;
    GVariantPtr list = GVariantPtr::adopt(g_variant_get_child_value(reply, 0));
    for (gsize i = 0; i < g_variant_n_children(list.get()); ++i) {
        GVariantPtr entry = GVariantPtr::adopt(g_variant_get_child_value(list.get(), i));
        const char* action = nullptr;
        const char* component = nullptr;
        g_variant_get_child(entry.get(), 0, "&s", &action);
        // Child 0 is the action's unique name and child 2 the component's; "&s" borrows the
        // strings, which are copied into the info before `entry` is released.
        g_variant_get_child(entry.get(), 2, "&s", &component);
        GVariantPtr keys = GVariantPtr::adopt(g_variant_get_child_value(entry.get(), 6));
        gsize count = 0;
        const auto* codes = static_cast<const gint32*>(
            g_variant_get_fixed_array(keys.get(), &count, sizeof(gint32)));
        infos.push_back({action, component, std::vector<std::int32_t>(codes, codes + count)});
    }
    return infos;
}

// kglobalaccel answers with the keys it really gave the action: none, or
// only zeros, when another component holds the combination.
bool holds_a_key(GVariant* reply) {
    if (!reply || !g_variant_is_of_type(reply, G_VARIANT_TYPE("(ai)"))) return false;
    GVariantPtr keys = GVariantPtr::adopt(g_variant_get_child_value(reply, 0));
    gsize count = 0;
    const auto* codes =
        static_cast<const gint32*>(g_variant_get_fixed_array(keys.get(), &count, sizeof(gint32)));
    for (gsize i = 0; i < count; ++i)
        if (codes[i] != 0) return true;
    return false;
}

std::optional<ShortcutBindingState> bind_kde_shortcuts(BackendTask& task) {
    const KdeShortcutEntries entries = read_kglobalshortcutsrc();
    BackendBus& bus = task.bus;

    std::vector<KdeActionId> ids;
    for (const ShortcutBinding& binding : task.bindings)
        ids.push_back(make_kde_action_id(binding.action));
    for (const KdeActionId& id : ids) {
        BusReply registered =
            bus.call(kKGlobalAccelService, kKGlobalAccelPath, kKGlobalAccelInterface, "doRegister",
                     g_variant_new("(@as)", action_id_variant(id)), nullptr);
        // A stopped call ends the thread with no state; a registration without reply makes the
        // whole back-end unavailable, even if earlier actions registered.
        if (registered.stopped) return std::nullopt;
        if (!registered.value) {
            task.publish(ShortcutBindingState::Unavailable);
            return ShortcutBindingState::Unavailable;
        }
    }

    const std::string component_path = make_kde_component_path();
    // Subscribed before any key is set, so no press after that is missed.
    // kglobalaccel reports a held key at each of its repeats and once when
    // it is let go: the first report alone is a press.
    bool receiver_gone = false;
    ShortcutHolds holds;
    BusSubscription pressed = bus.subscribe(
        kKGlobalAccelService, kComponentInterface, "globalShortcutPressed", component_path.c_str(),
        [&task, &receiver_gone, &holds](const char*, GVariant* body) {
            // Signals for actions not in the bindings give no event and are ignored.
            auto event = read_kde_activation(task.bindings, body);
            if (!event) return;
            // Keys the user gave the actions in System Settings after an
            // unconfigured start: one press shows they work.
            task.status.replace(ShortcutBindingState::Unconfigured, ShortcutBindingState::Bound);
            // Repeats of a held key return false here and send nothing; the release handler below
            // clears the hold.
            if (!holds.activated(event->action, std::chrono::steady_clock::now())) return;
            // A failed send means nobody reads events any more; the flag ends listen_until below.
            if (!task.events.send(*event)) receiver_gone = true;
        });
    BusSubscription released =
        bus.subscribe(kKGlobalAccelService, kComponentInterface, "globalShortcutReleased",
                      component_path.c_str(), [&task, &holds](const char*, GVariant* body) {
                          if (auto event = read_kde_activation(task.bindings, body))
                              holds.deactivated(event->action);
                      });

    BusReply infos_reply =
        bus.call(kKGlobalAccelService, component_path.c_str(), kComponentInterface,
                 "allShortcutInfos", nullptr, "(a(ssssssaiai))");
    if (infos_reply.stopped) return std::nullopt;
    const std::vector<KdeShortcutInfo> infos = read_shortcut_infos(infos_reply.value.get());

    std::size_t set = 0;
    for (std::size_t i = 0; i < task.bindings.size(); ++i) {
        const ShortcutBinding& binding = task.bindings[i];
        std::vector<std::int32_t> keys =
            choose_kde_keys(binding.key, binding.modifiers, ids[i], entries, infos);
        if (keys.empty()) continue;
        GVariant* key_list = g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, keys.data(),
                                                       keys.size(), sizeof(std::int32_t));
        BusReply reply = bus.call(
            kKGlobalAccelService, kKGlobalAccelPath, kKGlobalAccelInterface, "setShortcut",
            g_variant_new("(@as@aiu)", action_id_variant(ids[i]), key_list, kSetShortcutFlags),
            "(ai)");
        if (reply.stopped) return std::nullopt;
        // Only keys kglobalaccel actually kept count: with three bindings and two granted, the
        // state becomes Partial.
        if (holds_a_key(reply.value.get())) ++set;
    }

    ShortcutBindingState state = ShortcutBindingState::Bound;
    if (set == 0)
        state = ShortcutBindingState::Unconfigured;
    else if (set < task.bindings.size())
        state = ShortcutBindingState::Partial;
    task.publish(state);
    // Listening goes on whatever was set: keys the user assigns in System
    // Settings, as the agent asks, work without a restart.
    if (state == ShortcutBindingState::Unconfigured) report_kde_state(state);
    if (!bus.listen_until(receiver_gone)) return std::nullopt;
    // The end of listening after a normal run is given as Bound, whatever state was published
    // before.
    return ShortcutBindingState::Bound;
}

}  // namespace

std::optional<ShortcutThreadHandle> spawn_kde_shortcuts(
    const std::vector<ShortcutBinding>& bindings) {
    // The report line's two halves are passed with the thread name and bindings to the shared
    // thread runner.
    return spawn_backend_thread("vindara-kde-hotkeys", bindings, bind_kde_shortcuts,
                                std::string(kKdeLineStart), std::string(kKdeLineEnd));
}

}  // namespace vindara
