/*
 * Starts xfconfd and then xfce4-panel on the session's bus, after copying a panel layout into the
 * temporary config home, and reads the StatusNotifierWatcher's properties over D-Bus. The
 * constructor blocks until the watcher name is owned and the host reports itself registered.
 * registered_items and host_registered both read through watcher_property, which turns any failed
 * call into an empty result.
 */
#include "support/real_tray_host.h"

#include <fstream>
#include <stdexcept>

namespace vindara::testing {
namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kXfconfd = "/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd";

// One panel: a separator that takes the room, then the tray (the file is
// shared with the residency benchmark).
const std::filesystem::path kPanelConfig =
    std::filesystem::path(VINDARA_SUPPORT_DIR) / "xfce4-panel.xml";

// Fetches one watcher property through org.freedesktop.DBus.Properties.Get with a five-second
// timeout. A failed call returns an empty pointer, so an absent watcher reads the same as a
// missing value.
GVariantPtr watcher_property(DesktopSession& session, const char* name) {
    auto reply = GVariantPtr::adopt(g_dbus_connection_call_sync(
        session.connection(), kWatcher, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
        "Get", g_variant_new("(ss)", kWatcher, name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, nullptr));
    if (!reply) return GVariantPtr();
    GVariant* value = nullptr;
    // The reply is a (v) tuple. Unpacking it hands back a new reference to the inner value, which
    // the returned pointer adopts.
    g_variant_get(reply.get(), "(v)", &value);
    return GVariantPtr::adopt(value);
}

}  // namespace

RealTrayHost::RealTrayHost(DesktopSession& session) : session_(session), display_(1280, 800) {
    const RequiredProgram programs[] = {{"xfce4-panel", "xfce4-panel"}, {kXfconfd, "xfconf"}};
    require_programs("The tray host", programs);
    // The layout must sit in xfconf's per-channel folder under the session's config home before
    // xfconfd starts.
    const auto folder = session_.home().config_home() / "xfce4" / "xfconf" / "xfce-perchannel-xml";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(kPanelConfig, folder / "xfce4-panel.xml",
                               std::filesystem::copy_options::overwrite_existing);

    // The panel is started only once xfconfd owns its bus name, so it finds the configuration
    // service already there.
    session_.start("xfconfd", {kXfconfd});
    session_.wait_for_bus_name("xfconfd", "org.xfce.Xfconf");
    session_.start("xfce4-panel", {"xfce4-panel", "--disable-wm-check"},
                   {{"GTK_A11Y", "none"}, {"NO_AT_BRIDGE", "1"}});
    // The watcher name appearing does not yet mean the host is registered, so wait_for then polls
    // host_registered until the property reads true.
    session_.wait_for_bus_name("xfce4-panel", kWatcher);
    session_.wait_for("xfce4-panel", "the tray to register as the host",
                      [&] { return host_registered(); });
}

std::vector<std::string> RealTrayHost::registered_items() {
    std::vector<std::string> items;
    auto value = watcher_property(session_, "RegisteredStatusNotifierItems");
    // A failed call, or a value of another type, yields an empty list rather than an error.
    if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING_ARRAY)) return items;
    GUniquePtr<gchar*> entries(g_variant_dup_strv(value.get(), nullptr));
    for (gchar** entry = entries.get(); entry && *entry; ++entry) items.emplace_back(*entry);
    return items;
}

bool RealTrayHost::host_registered() {
    auto value = watcher_property(session_, "IsStatusNotifierHostRegistered");
    return value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) &&
           g_variant_get_boolean(value.get());
}

}  // namespace vindara::testing
