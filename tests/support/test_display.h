#pragma once
// A private X server for one test: Xvfb with RANDR, XFIXES and XTEST, started on
// a free display number and stopped (by process id) when the object goes away.
// While it lives DISPLAY points at it, WAYLAND_DISPLAY is unset and GTK is told
// to use X11, so code under test picks its X11 paths through the environment.

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.h"
#include "support/scoped_env.h"
#include "utilities/result.h"
#include "utilities/rgba_image.h"

namespace vindara::testing {

// A RANDR monitor in root-window coordinates.
struct MonitorSpec {
    std::string name;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool primary = false;
};

// A plain window filled with one colour (0xRRGGBB).
struct WindowSpec {
    int x = 0;
    int y = 0;
    int width = 100;
    int height = 100;
    uint32_t rgb = 0xff0000;
    std::string title;
    // Kept out of a window manager's hands (menus, overlays).
    bool override_redirect = false;
};

class TestDisplay {
  public:
    // Throws std::runtime_error (with Xvfb's own output) if the server does
    // not come up; GoogleTest reports that as the test's failure.
    // `server_arguments` go to Xvfb as well ("-extension", "MIT-SHM" for a
    // server without shared memory).
    explicit TestDisplay(int width = 1920, int height = 1080,
                         const std::vector<std::string>& server_arguments = {});
    ~TestDisplay();
    TestDisplay(const TestDisplay&) = delete;
    TestDisplay& operator=(const TestDisplay&) = delete;

    // ":N"
    const std::string& name() const { return name_; }
    pid_t pid() const { return server_.pid(); }
    int width() const { return width_; }
    int height() const { return height_; }

    // The harness's own connection; windows it maps live as long as it does.
    xcb_connection_t* connection() const { return connection_.get(); }
    xcb_window_t root() const { return root_; }
    xcb_atom_t atom(std::string_view name);
    // A round trip, so that everything sent before is processed by the server.
    void sync();
    // The colour (0xRRGGBB) the screen shows at (x, y); none when unreadable.
    std::optional<uint32_t> pixel(int x, int y);
    // What a window (or the root) shows in a rectangle of its own
    // coordinates, opaque; none when the server cannot give it.
    std::optional<RgbaImage> image(xcb_drawable_t drawable, int x, int y, int width, int height);
    // The server's time now, in its milliseconds: the stamp of a property
    // change it makes on a window of a connection of its own.
    std::optional<xcb_timestamp_t> server_time();

    // The first monitor added takes over the server's one output, so the
    // monitors a test adds are exactly the ones clients see.
    Result<Unit> add_monitor(const MonitorSpec& monitor);
    Result<Unit> remove_monitor(std::string_view name);

    // Creates and maps the window; it is viewable when this returns.
    Result<xcb_window_t> map_window(const WindowSpec& window);
    void destroy_window(xcb_window_t window);

    // Root window properties, as a window manager or desktop would set them.
    Result<Unit> set_root_property(std::string_view name, std::string_view type, uint8_t format,
                                   const void* data, uint32_t count);
    Result<Unit> set_root_cardinals(std::string_view name, std::span<const uint32_t> values,
                                    std::string_view type = "CARDINAL");
    Result<Unit> set_root_string(std::string_view name, std::string_view value,
                                 std::string_view type = "UTF8_STRING");
    Result<Unit> delete_root_property(std::string_view name);

    // Input through XTest, as if from the real devices.
    Result<Unit> move_pointer(int x, int y);
    Result<Unit> press_key(xcb_keycode_t keycode);
    Result<Unit> release_key(xcb_keycode_t keycode);
    Result<Unit> press_button(uint8_t button);
    Result<Unit> release_button(uint8_t button);
    // The first keycode that produces `keysym` in the server's keymap.
    std::optional<xcb_keycode_t> keycode_for(uint32_t keysym);

  private:
    struct ConnectionCloser {
        void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
    };
    Result<Unit> fake_input(uint8_t type, uint8_t detail, int x = 0, int y = 0);
    Result<Unit> check(xcb_void_cookie_t cookie, std::string_view what);
    std::string output_name();

    int width_;
    int height_;
    TempDir folder_{"vindara-xvfb"};
    ChildProcess server_;
    std::string name_;
    ScopedEnv env_;
    std::unique_ptr<xcb_connection_t, ConnectionCloser> connection_;
    xcb_window_t root_ = 0;
    bool output_taken_ = false;
};

// GTK started on the running test display as the window tests use it: the
// cairo renderer, settings kept in memory and a session bus that cannot be
// reached, so nothing outside the test is asked. False when GTK cannot start.
bool start_gtk_without_bus(ScopedEnv& env);

}  // namespace vindara::testing
