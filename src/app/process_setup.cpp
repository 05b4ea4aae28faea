#include "app/process_setup.h"

#include <gio/gio.h>
#include <glib.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "app/application.h"
#include "telemetry/http_request.h"
#include "utilities/desktop.h"
#include "utilities/glib_ptr.h"
#include "utilities/icons.h"
#include "utilities/panic.h"

namespace vindara {
namespace {

bool gl_switch_set = false;

// GIO shares one connection to the session bus among its users and closes it
// when the last one lets go. The desktop check at start-up and the GTK
// application, which registers on the bus a moment later, would each connect
// (a few milliseconds of start-up apiece): this reference carries the one
// connection from the check to the application.
GObjectPtr<GDBusConnection>& start_up_session_bus() {
    static GObjectPtr<GDBusConnection> bus;
    return bus;
}

// GTK 4 on X11 sets up OpenGL while it opens the display, only to pick a
// window visual, whether or not a window is ever shown. For the software
// driver that means its whole code and one render thread per core, tens of
// MiB in a tray agent that shows no window most of its life. Cairo draws
// without GL, so GL is turned off whenever cairo is the renderer.
void keep_gdk_off_gl() {
    if (auto value = gl_off_gdk_debug(std::getenv("GSK_RENDERER"), std::getenv("GDK_DEBUG"))) {
        setenv("GDK_DEBUG", std::string(*value).c_str(), 0);
        gl_switch_set = true;
    }
}

}  // namespace

void name_program_after_application() {
    // GDK gives every toplevel the program name as its WM_CLASS on X11, and
    // as the app id on Wayland to windows without an application of their
    // own: the editor, the overlay, alerts and the toast as much as the rest.
    g_set_prgname(kApplicationId);
}

void default_gsk_renderer() {
    // GL renderers load a driver and its threads for nothing in a tray agent.
    if (!std::getenv("GSK_RENDERER")) setenv("GSK_RENDERER", "cairo", 0);
}

std::optional<std::string_view> gl_off_gdk_debug(const char* gsk_renderer, const char* gdk_debug) {
    if (gsk_renderer == nullptr || std::strcmp(gsk_renderer, "cairo") != 0) return std::nullopt;
    if (gdk_debug != nullptr) return std::nullopt;
    return "gl-disable";
}

void release_start_up_session_bus() {
    start_up_session_bus().reset();
}

void forget_gl_off_switch() {
    // GTK reads GDK_DEBUG once, as it starts; GDK itself drops its start-up
    // variable (DESKTOP_STARTUP_ID) from the environment at the same point.
    if (!gl_switch_set) return;
    gl_switch_set = false;
    g_unsetenv("GDK_DEBUG");
}

void use_one_heap_arena() {
    mallopt(M_ARENA_MAX, 1);
}

void prepare_agent_process() {
    name_program_after_application();
    add_icon_folder_to_data_dirs();
    use_one_heap_arena();
    default_gsk_renderer();
    keep_gdk_off_gl();
    start_up_session_bus() =
        GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    apply_desktop_theme();
    install_terminate_handler();
    http_global_init_at_start();
}

}  // namespace vindara
