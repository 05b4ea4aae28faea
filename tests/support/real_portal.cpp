/*
 * Starts real xdg-desktop-portal stacks for tests, one on mutter with the GNOME back-end and one
 * on KWin with the KDE back-end. It also stores screen-cast grants in the permission store under a
 * token, in the form each back-end keeps. Both stacks start the permission store, then the
 * back-end, then the portal, each waiting for its bus name. Grants go through SetPermission and
 * SetValue on the permission store's screencast table. KDE's grant data is Qt-serialised bytes
 * built by a small big-endian writer; GNOME's is a plain GVariant tuple.
 */
#include "support/real_portal.h"

#include <glib.h>

#include <stdexcept>

namespace vindara::testing {
namespace {

constexpr const char* kWaylandSocket = "wayland-vindara";
constexpr const char* kPermissionStore = "org.freedesktop.impl.portal.PermissionStore";

// A synchronous call with a 10-second timeout that throws with interface.method and the error. A
// null reply_type accepts any reply.
GVariantPtr call(DesktopSession& session, const char* destination, const char* path,
                 const char* interface, const char* method, GVariant* arguments,
                 const GVariantType* reply_type = nullptr) {
    GErrorHolder error;
    auto reply = GVariantPtr::adopt(g_dbus_connection_call_sync(
        session.connection(), destination, path, interface, method, arguments, reply_type,
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, error.out()));
    if (!reply)
        throw std::runtime_error(std::string(interface) + "." + method + ": " + error.message());
    return reply;
}

// Qt's serialisation (QDataStream, version 5.15), for the restore data the
// KDE back-end keeps: a QVariantMap of "outputs" (a list of output ids) and
// "windows" (a list of KWin window ids).
class QtStream {
  public:
    // Big-endian, most significant byte first: 0x00000102 becomes 00 00 01 02.
    void u32(std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes_.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    void u8(std::uint8_t value) { bytes_.push_back(value); }
    void string(const std::string& ascii) {
        // The length is counted in bytes, two per UTF-16 unit, so "outputs" (7 characters) writes
        // 14.
        u32(static_cast<std::uint32_t>(ascii.size() * 2));
        for (char c : ascii) {  // UTF-16, big endian; the ids are ASCII
            u8(0);
            u8(static_cast<std::uint8_t>(c));
        }
    }
    // A QVariant is written as its type id followed by a one-byte null flag.
    void variant_header(std::uint32_t type) {
        u32(type);
        u8(0);  // not null
    }
    GVariant* take() {
        // Returns a floating byte array built from the collected bytes.
        return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes_.data(), bytes_.size(), 1);
    }

  private:
    std::vector<std::uint8_t> bytes_;
};

GVariant* kde_restore_data(const std::vector<std::string>& outputs,
                           const std::vector<std::string>& windows) {
    // Qt's QVariant type ids for QVariantList, QString and QStringList.
    constexpr std::uint32_t kVariantList = 9, kString = 10, kStringList = 11;
    QtStream stream;
    stream.u32(2);  // entries, keys in ascending order as QMap keeps them
    stream.string("outputs");
    // outputs is a QVariantList, so each item carries its own QString header. windows is a
    // QStringList, so its items are bare strings.
    stream.variant_header(kVariantList);
    stream.u32(static_cast<std::uint32_t>(outputs.size()));
    for (const auto& output : outputs) {
        stream.variant_header(kString);
        stream.string(output);
    }
    stream.string("windows");
    stream.variant_header(kStringList);
    stream.u32(static_cast<std::uint32_t>(windows.size()));
    for (const auto& window : windows) stream.string(window);
    // The (suv) wrapping that both grants use: back-end name, 1, then the data as a variant.
    return g_variant_new("(suv)", "KDE", 1u, stream.take());
}

}  // namespace

bool carries_restore_data(const MonitoredMessage& backend_select_sources) {
    // SelectSources(o handle, o session, s app_id, a{sv} options)
    GVariant* body = backend_select_sources.body.get();
    // Any other body shape counts as carrying no restore data.
    if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(oosa{sv})"))) return false;
    auto options = GVariantPtr::adopt(g_variant_get_child_value(body, 3));
    // True when the options hold a restore_data key of any type.
    return static_cast<bool>(
        GVariantPtr::adopt(g_variant_lookup_value(options.get(), "restore_data", nullptr)));
}

void start_portal_services(DesktopSession& session, const std::string& backend_service,
                           const std::string& backend_bus_name,
                           const std::vector<std::string>& backend_argv,
                           const Environment& backend_environment) {
    // The store comes before the back-end, and the back-end before the portal, so each finds what
    // it needs already on the bus.
    session.start("permission-store", {"/usr/libexec/xdg-permission-store", "--replace"});
    session.wait_for_bus_name("permission-store", kPermissionStore);
    session.start(backend_service, backend_argv, backend_environment);
    session.wait_for_bus_name(backend_service, backend_bus_name);
    session.start("portal", {"/usr/libexec/xdg-desktop-portal", "--replace"});
    session.wait_for_bus_name("portal", "org.freedesktop.portal.Desktop");
}

void store_screencast_grant(DesktopSession& session, const std::string& token, GVariant* data) {
    // Sinking takes ownership of a floating argument, so callers can pass a new value; owned keeps
    // it alive across both calls.
    GVariantPtr owned = GVariantPtr::adopt(g_variant_ref_sink(data));
    // Both calls create the table entry if needed and key it by the token. SetPermission records
    // the list ["yes"], and SetValue the back-end's data.
    const char* apps[] = {"yes", nullptr};
    call(session, kPermissionStore, "/org/freedesktop/impl/portal/PermissionStore",
         kPermissionStore, "SetPermission",
         g_variant_new("(sbss^as)", "screencast", TRUE, token.c_str(), "", apps));
    call(session, kPermissionStore, "/org/freedesktop/impl/portal/PermissionStore",
         kPermissionStore, "SetValue",
         g_variant_new("(sbsv)", "screencast", TRUE, token.c_str(), owned.get()));
}

RealGnomePortal::RealGnomePortal(DesktopSession& session, RealPortalOptions options)
    : session_(session), options_(options) {
    const RequiredProgram programs[] = {
        {"mutter", "mutter"},
        {"/usr/libexec/xdg-desktop-portal", "xdg-desktop-portal"},
        {"/usr/libexec/xdg-permission-store", "xdg-desktop-portal"},
        {"/usr/libexec/xdg-desktop-portal-gnome", "xdg-desktop-portal-gnome"}};
    require_programs("The GNOME portal", programs);
    // PipeWire is started before mutter, whose screen-cast service waits below.
    session_.start_pipewire();
    session_.start("mutter",
                   {"mutter", "--headless", "--wayland", "--no-x11", "--wayland-display",
                    kWaylandSocket, "--virtual-monitor",
                    std::to_string(options_.width) + "x" + std::to_string(options_.height)},
                   {{"LIBGL_ALWAYS_SOFTWARE", "1"}});
    // Waits for the ScreenCast name and then the socket before pointing WAYLAND_DISPLAY at mutter.
    session_.wait_for_bus_name("mutter", "org.gnome.Mutter.ScreenCast");
    session_.wait_for_file("mutter", session_.runtime_dir() / kWaylandSocket);
    auto& env = session_.env();
    env.set("WAYLAND_DISPLAY", kWaylandSocket);
    env.set("XDG_SESSION_TYPE", "wayland");
    env.set("XDG_CURRENT_DESKTOP", "GNOME");
    start_portal_services(
        session_, "portal-gnome", "org.freedesktop.impl.portal.desktop.gnome",
        {"/usr/libexec/xdg-desktop-portal-gnome", "--replace"},
        {{"GDK_BACKEND", "wayland"}, {"GTK_A11Y", "none"}, {"NO_AT_BRIDGE", "1"}});
}

void RealGnomePortal::grant_screencast(const std::string& token) {
    // What the GNOME back-end stores: created and last used (microseconds),
    // then the sources: (type 0 = monitor, 1, the monitor's match string).
    // mutter names its virtual monitor by vendor, product and serial.
    const gint64 now = g_get_real_time();
    GVariantBuilder sources;
    g_variant_builder_init(&sources, G_VARIANT_TYPE("a(uuv)"));
    g_variant_builder_add(&sources, "(uuv)", 0u, 1u,
                          g_variant_new_string("MetaVendor:MetaVirtualMonitor:0x00"));
    GVariant* data =
        g_variant_new("(suv)", "GNOME", 1u, g_variant_new("(xxa(uuv))", now, now, &sources));
    store_screencast_grant(session_, token, data);
}

void RealGnomePortal::press_key(std::uint32_t keysym) {
    constexpr const char* kRemoteDesktop = "org.gnome.Mutter.RemoteDesktop";
    // Each press opens its own remote-desktop session, presses and releases the key, and stops the
    // session. Any failing call throws from call.
    auto created = call(session_, kRemoteDesktop, "/org/gnome/Mutter/RemoteDesktop", kRemoteDesktop,
                        "CreateSession", nullptr, G_VARIANT_TYPE("(o)"));
    const char* path = nullptr;
    // "&o" borrows the path from created; it is copied into session_path for the calls that
    // follow.
    g_variant_get(created.get(), "(&o)", &path);
    const std::string session_path = path;
    const std::string interface = std::string(kRemoteDesktop) + ".Session";
    call(session_, kRemoteDesktop, session_path.c_str(), interface.c_str(), "Start", nullptr);
    for (gboolean pressed : {gboolean{TRUE}, gboolean{FALSE}}) {
        call(session_, kRemoteDesktop, session_path.c_str(), interface.c_str(),
             "NotifyKeyboardKeysym", g_variant_new("(ub)", keysym, pressed));
    }
    call(session_, kRemoteDesktop, session_path.c_str(), interface.c_str(), "Stop", nullptr);
}

RealKdePortal::RealKdePortal(DesktopSession& session, RealPortalOptions options)
    : session_(session),
      kwin_(session,
            RealKwinOptions{.width = options.width, .height = options.height, .pipewire = true}) {
    const RequiredProgram programs[] = {
        {"/usr/libexec/xdg-desktop-portal", "xdg-desktop-portal"},
        {"/usr/libexec/xdg-permission-store", "xdg-desktop-portal"},
        {"/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde", "xdg-desktop-portal-kde"}};
    require_programs("The KDE portal", programs);
    start_portal_services(session_, "portal-kde", "org.freedesktop.impl.portal.desktop.kde",
                          {"/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde"},
                          {{"QT_QPA_PLATFORM", "wayland"}});
}

void RealKdePortal::grant_screencast_output(const std::string& token) {
    // The KDE back-end names an output by its position: "0x0" is the first.
    store_screencast_grant(session_, token, kde_restore_data({"0x0"}, {}));
}

void RealKdePortal::grant_screencast_window(const std::string& token,
                                            const std::string& window_id) {
    // A window grant carries no outputs, only KWin's window id.
    store_screencast_grant(session_, token, kde_restore_data({}, {window_id}));
}

}  // namespace vindara::testing
