/*
 * Runs a real KWin Wayland compositor for a test and talks to it over D-Bus. The constructor
 * checks that the programs exist, copies the compositor binary into the test home and writes its
 * configuration. It then starts KWin with a virtual output and Xwayland, waits for KWin's socket,
 * its ScreenShot2 bus name and Xwayland's display name, and points the session environment at it.
 * Each screenshot passes a pipe along with the call: KWin replies on D-Bus with metadata and
 * writes the pixels into the pipe, which read_all drains until KWin closes it. Capture rights rest
 * on a desktop entry that the destructor removes.
 */
#include "support/real_kwin.h"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <poll.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

namespace vindara::testing {
namespace {

constexpr const char* kWaylandSocket = "wayland-vindara";
constexpr const char* kBreezeDecoration =
    "/usr/lib/x86_64-linux-gnu/qt5/plugins/org.kde.kdecoration2/breezedecoration.so";

// Creates any missing parent folders first. A failed open or write throws.
void write_file(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::filesystem::path this_program() {
    // The canonical path of the running executable, which the desktop entry's Exec= has to name.
    return std::filesystem::canonical("/proc/self/exe");
}

// Reads the pipe until KWin closes its end (it writes after replying).
std::vector<std::uint8_t> read_all(int fd, std::chrono::milliseconds timeout) {
    std::vector<std::uint8_t> bytes;
    // One deadline covers the whole read, so data arriving slowly cannot stretch the wait past the
    // timeout.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::uint8_t chunk[1 << 16];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd entry{fd, POLLIN, 0};
        // A poll timeout or failure loops back and recomputes the time left. The loop ends once
        // the deadline has passed.
        if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t got = read(fd, chunk, sizeof chunk);
        // 0 means end of file, once KWin has closed its write end. A read error also ends the
        // loop, keeping what has arrived.
        if (got <= 0) break;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    return bytes;
}

}  // namespace

bool is_kwin_refusal(const std::string& error) {
    // An exact match on the D-Bus error name. Any other failure is not a refusal.
    return error == "org.kde.KWin.ScreenShot2.Error.NoAuthorized";
}

RealKwin::RealKwin(DesktopSession& session, RealKwinOptions options)
    : session_(session), options_(options) {
    const RequiredProgram programs[] = {{"/usr/bin/kwin_wayland", "kwin-wayland"},
                                        {"Xwayland", "xwayland"}};
    require_programs("KWin", programs);
    // PipeWire is started before KWin when screen casts are asked for.
    if (options_.pipewire) session_.start_pipewire();

    const auto& home = session_.home();
    // Debian's kwin_wayland carries the file capability cap_sys_resource;
    // where the bounding set lacks it, exec fails with EPERM. A copy has no
    // extended attributes.
    const auto kwin = home.root() / "kwin_wayland";
    std::filesystem::copy_file("/usr/bin/kwin_wayland", kwin,
                               std::filesystem::copy_options::overwrite_existing);
    // owner_all gives the owner read, write and execute, so the copy can be run.
    std::filesystem::permissions(kwin, std::filesystem::perms::owner_all);

    // New windows centred, focus given to every new window, no effects that
    // blend a window in over several frames, and no window decorations
    // whatever decoration plugin (Breeze's title bar) the machine has, unless
    // asked for: then Breeze's.
    if (options_.decorations && !std::filesystem::exists(kBreezeDecoration))
        throw std::runtime_error(std::string("KWin cannot draw title bars: missing ") +
                                 kBreezeDecoration +
                                 " (package kwin-style-breeze); scripts/install-deps installs it");
    // The last section picks Breeze, or no decoration plugin at all, depending on the option.
    write_file(
        home.config_home() / "kwinrc",
        "[Windows]\nPlacement=Centered\nFocusStealingPreventionLevel=0\n"
        "[Plugins]\nblurEnabled=false\ncontrastEnabled=false\nscaleEnabled=false\n"
        "fadeEnabled=false\nslidingpopupsEnabled=false\n" +
            std::string(options_.decorations ? "[org.kde.kdecoration2]\nlibrary=org.kde.breeze\n"
                                             : "[org.kde.kdecoration2]\nNoPlugin=true\n"));
    // An animation factor of zero, so changes are drawn at once rather than over several frames.
    write_file(home.config_home() / "kdeglobals", "[KDE]\nAnimationDurationFactor=0\n");

    // KWin starts this once Xwayland is up, with DISPLAY set: the only place
    // the display's name can be read from.
    const auto display_file = home.root() / "xdisplay";
    // The name is written to a .part file and then renamed, so wait_for_file never sees a
    // half-written name.
    const std::string announce = "sh -c 'printf %s \"$DISPLAY\" > " + display_file.string() +
                                 ".part && mv " + display_file.string() + ".part " +
                                 display_file.string() + "'";
    // The environment asks for software OpenGL and a US layout through the XKB default variables,
    // and silences KWin's xkbcommon warnings.
    session_.start("kwin",
                   {kwin.string(), "--virtual", "--width", std::to_string(options_.width),
                    "--height", std::to_string(options_.height), "--output-count", "1", "--socket",
                    kWaylandSocket, "--no-lockscreen", "--no-kactivities", "--xwayland", announce},
                   {{"KWIN_COMPOSE", "O2"},
                    {"LIBGL_ALWAYS_SOFTWARE", "1"},
                    {"KWIN_XKB_DEFAULT_KEYMAP", "true"},
                    {"XKB_DEFAULT_LAYOUT", "us"},
                    {"QT_LOGGING_RULES", "kwin_xkbcommon.warning=false"}});
    // Waits first for the Wayland socket, then for ScreenShot2 on the bus, then for the display
    // file that Xwayland's start produces.
    session_.wait_for_file("kwin", session_.runtime_dir() / kWaylandSocket);
    session_.wait_for_bus_name("kwin", "org.kde.KWin.ScreenShot2");
    session_.wait_for_file("kwin", display_file);
    std::ifstream in(display_file);
    // Only the first line is read; printf writes the bare name with no newline.
    std::getline(in, x_display_);
    if (x_display_.empty()) throw std::runtime_error("KWin started Xwayland without a display");
    wayland_display_ = kWaylandSocket;

    auto& env = session_.env();
    env.set("WAYLAND_DISPLAY", wayland_display_);
    env.set("DISPLAY", x_display_);
    env.set("XDG_SESSION_TYPE", "wayland");
    env.set("XDG_CURRENT_DESKTOP", "KDE");
    env.set("KDE_FULL_SESSION", "true");
    env.set("KDE_SESSION_VERSION", "5");
}

RealKwin::~RealKwin() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when the entry is missing or
    // cannot be removed.
    std::filesystem::remove(entry_path(), ignored);
}

std::filesystem::path RealKwin::entry_path() const {
    return session_.home().data_home() / "applications" / "vindara-test-program.desktop";
}

void RealKwin::authorise_test_program() {
    // Exec names this program's canonical path. The X-KDE keys list the D-Bus interface and the
    // Wayland interfaces the entry grants.
    write_file(entry_path(),
               "[Desktop Entry]\nType=Application\nName=vindara test program\nNoDisplay=true\n"
               "Exec=" +
                   this_program().string() +
                   "\nX-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n"
                   "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input,"
                   "org_kde_plasma_window_management,zkde_screencast_unstable_v1\n");
    // KWin notices new entries by itself, within about a second.
    session_.wait_for("kwin", "KWin to accept this test program's captures", [&] {
        // A 1×1 capture at the origin is a minimal call that KWin either answers or refuses.
        // Success means the entry has been accepted.
        return static_cast<bool>(screenshot("CaptureArea", std::vector<std::uint32_t>{0, 0, 1, 1}));
    });
}

void RealKwin::revoke_test_program() {
    std::filesystem::remove(entry_path());
    session_.wait_for("kwin", "KWin to refuse this test program's captures", [&] {
        auto shot = screenshot("CaptureArea", std::vector<std::uint32_t>{0, 0, 1, 1});
        // Only KWin's own refusal ends the wait; any other error keeps it waiting.
        return !shot && is_kwin_refusal(shot.error().message);
    });
}

Result<KwinShot> RealKwin::screenshot(const std::string& member,
                                      std::optional<std::vector<std::uint32_t>> area) {
    int ends[2];
    // Close-on-exec keeps the pipe out of programs the session starts later.
    if (pipe2(ends, O_CLOEXEC) != 0) return make_error("no pipe");
    UniqueFd read_end(ends[0]);
    // The fd list takes the write end; this process then keeps only the read end in read_end,
    // apart from the list's copy.
    auto fds = GObjectPtr<GUnixFDList>::adopt(g_unix_fd_list_new_from_array(&ends[1], 1));
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    // With four numbers the call carries x, y (signed), width, height, options and handle;
    // otherwise only options and handle. Handle 0 is the index of the write end in the fd list.
    GVariant* arguments =
        area && area->size() == 4
            ? g_variant_new("(iiuua{sv}h)", static_cast<gint32>((*area)[0]),
                            static_cast<gint32>((*area)[1]), (*area)[2], (*area)[3], &options, 0)
            : g_variant_new("(a{sv}h)", &options, 0);
    GErrorHolder error;
    // A 20-second timeout. The floating argument tuple is consumed by the call.
    auto reply = GVariantPtr::adopt(g_dbus_connection_call_with_unix_fd_list_sync(
        session_.connection(), "org.kde.KWin", "/org/kde/KWin/ScreenShot2",
        "org.kde.KWin.ScreenShot2", member.c_str(), arguments, G_VARIANT_TYPE("(a{sv})"),
        G_DBUS_CALL_FLAGS_NONE, 20000, fds.get(), nullptr, nullptr, error.out()));
    // Our copy of the write end must go, or the read never ends.
    fds.reset();
    if (!reply) {
        auto name = GCharPtr::adopt(g_dbus_error_get_remote_error(error.get()));
        // The remote D-Bus error name is preferred, such as the name is_kwin_refusal checks, with
        // the local message as a fallback.
        return make_error(name ? name.text() : error.message());
    }
    KwinShot shot;
    // Unwraps the single a{sv} from the reply tuple.
    shot.results = GVariantPtr::adopt(g_variant_get_child_value(reply.get(), 0));
    // Read only after the reply, with its own 20-second limit. The bytes stay empty if KWin closes
    // the pipe without writing.
    shot.bytes = read_all(read_end.get(), std::chrono::seconds(20));
    return shot;
}

std::optional<std::string> RealKwin::active_window_id() {
    auto shot = screenshot("CaptureActiveWindow");
    if (!shot) return std::nullopt;
    const char* id = nullptr;
    // "&s" borrows the string inside results, so it is copied before the shot is released.
    if (!g_variant_lookup(shot->results.get(), "windowId", "&s", &id) || !id) return std::nullopt;
    return std::string(id);
}

GVariantPtr RealKwin::window_info(const std::string& id) {
    auto reply = GVariantPtr::adopt(g_dbus_connection_call_sync(
        session_.connection(), "org.kde.KWin", "/KWin", "org.kde.KWin", "getWindowInfo",
        g_variant_new("(s)", id.c_str()), G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, 20000,
        nullptr, nullptr));
    // A failed call gives an empty pointer, the same as an unknown id.
    if (!reply) return {};
    auto info = GVariantPtr::adopt(g_variant_get_child_value(reply.get(), 0));
    // KWin answers an unknown id with an empty map.
    if (g_variant_n_children(info.get()) == 0) return {};
    return info;
}

std::optional<RgbaImage> RealKwin::workspace() {
    auto shot = screenshot("CaptureWorkspace");
    if (!shot) return std::nullopt;
    guint32 width = 0, height = 0, stride = 0, format = 0;
    GVariant* results = shot->results.get();
    // All four keys must be present, or there is no image.
    if (!g_variant_lookup(results, "width", "u", &width) ||
        !g_variant_lookup(results, "height", "u", &height) ||
        !g_variant_lookup(results, "stride", "u", &stride) ||
        !g_variant_lookup(results, "format", "u", &format))
        return std::nullopt;
    // QImage's ARGB32 formats (4, 5, 6): B, G, R, A in memory. KWin's
    // workspace is opaque, so premultiplication changes nothing.
    if (format < 4 || format > 6 || stride < width * 4 ||
        shot->bytes.size() < std::size_t{stride} * height)
        return std::nullopt;
    // The checks above ensure that each row holds width*4 bytes and that the buffer holds every
    // row. For example, 1280 wide needs a stride of at least 5120, and 800 such rows need
    // 4,096,000 bytes.
    RgbaImage image(width, height);
    for (guint32 y = 0; y < height; ++y) {
        for (guint32 x = 0; x < width; ++x) {
            // Rows start stride bytes apart, which can be more than width*4 when rows are padded.
            const std::uint8_t* in = shot->bytes.data() + std::size_t{y} * stride + x * 4;
            std::uint8_t* out = image.pixel(x, y);
            // Swaps B and R into RGBA order and sets alpha to opaque.
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            out[3] = 255;
        }
    }
    return image;
}

}  // namespace vindara::testing
