#pragma once
// The steps the process takes before any thread or GTK object exists.

#include <optional>
#include <string_view>

namespace vindara {

// Runs every start-up step, in order, while the process is single-threaded.
void prepare_agent_process();

// Names the program by the application id, so that every window it shows
// carries the id (the X11 class, the Wayland app id) by which desktops match
// windows to the desktop entry and its icon.
void name_program_after_application();

// One heap arena for every thread: a capture worker's full-screen frame is
// freed into the heap the main thread takes its next frame from, rather than
// into an arena of the worker's own that hands its pages back to the system.
void use_one_heap_arena();

// Sets GSK_RENDERER to "cairo" unless the variable is present (even empty).
void default_gsk_renderer();

// The GDK_DEBUG value that keeps GDK from setting up OpenGL, when the agent
// should set one: only when the renderer in use is cairo and GDK_DEBUG is
// absent, so a user's own choice of either is left alone.
std::optional<std::string_view> gl_off_gdk_debug(const char* gsk_renderer, const char* gdk_debug);

// Lets go of the session-bus connection the start-up steps made, once the
// application holds its own reference to it (GIO shares the one connection).
void release_start_up_session_bus();

// Takes back the GDK_DEBUG value set at start-up once GTK has read it, so the
// programs the agent starts (file managers, browsers) keep OpenGL.
void forget_gl_off_switch();

}  // namespace vindara
