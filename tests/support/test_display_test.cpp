/*
 * Checks TestDisplay from the outside: each test makes a separate Client connection, as code under
 * test would, and reads screens, monitors, pixels, properties and input state back through plain
 * xcb or RANDR requests. This confirms that what the harness sets up is visible to other clients,
 * not only to its own connection.
 */
#include "support/test_display.h"

#include <signal.h>
#include <xcb/randr.h>

#include <cstdlib>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "utilities/glib_ptr.h"

namespace vindara::testing {
namespace {

constexpr uint32_t kKeysymA = 0x61;

// A second client, as the code under test would be.
struct Client {
    // A null display name makes xcb use DISPLAY, which the live TestDisplay has pointed at its
    // server.
    Client() : connection(xcb_connect(nullptr, nullptr)) {}
    ~Client() { xcb_disconnect(connection); }
    xcb_screen_t* screen() const {
        // The first root is the only screen Xvfb is started with.
        return xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    }
    xcb_connection_t* connection;
};

uint32_t pixel_at(xcb_connection_t* c, xcb_window_t root, int x, int y) {
    CPtr<xcb_get_image_reply_t> image(xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, static_cast<int16_t>(x),
                      static_cast<int16_t>(y), 1, 1, ~0u),
        nullptr));
    // A fixed value no test expects stands for an unreadable pixel, so a failed read shows up as a
    // mismatch.
    if (!image || xcb_get_image_data_length(image.get()) < 4) return 0xdeadbeef;
    const uint8_t* p = xcb_get_image_data(image.get());
    return (uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);  // BGRX
}

bool key_down(xcb_connection_t* c, xcb_keycode_t keycode) {
    CPtr<xcb_query_keymap_reply_t> keymap(xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr));
    // The keymap reply is a bit set with eight keys a byte: keycode 38 is bit 6 of byte 4.
    return keymap && (keymap->keys[keycode / 8] >> (keycode % 8)) & 1;
}

struct PixelBox {
    int x, y, width, height;
    bool primary;
    bool operator==(const PixelBox&) const = default;
};

std::map<std::string, PixelBox> monitors_seen(const Client& client) {
    std::map<std::string, PixelBox> seen;
    // The last argument asks for active monitors only, which is what clients lay windows out on.
    auto cookie = xcb_randr_get_monitors(client.connection, client.screen()->root, 1);
    CPtr<xcb_randr_get_monitors_reply_t> reply(
        xcb_randr_get_monitors_reply(client.connection, cookie, nullptr));
    if (!reply) return seen;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
         xcb_randr_monitor_info_next(&it)) {
        // Monitor names come back as atoms; each is looked up, and one whose name cannot be
        // fetched is left out.
        CPtr<xcb_get_atom_name_reply_t> name(xcb_get_atom_name_reply(
            client.connection, xcb_get_atom_name(client.connection, it.data->name), nullptr));
        if (!name) continue;
        seen[std::string(xcb_get_atom_name_name(name.get()),
                         static_cast<size_t>(xcb_get_atom_name_name_length(name.get())))] =
            PixelBox{it.data->x, it.data->y, it.data->width, it.data->height,
                     it.data->primary != 0};
    }
    return seen;
}

TEST(TestDisplay, RunsAPrivateServerAndStopsItAtTheEnd) {
    // Values set before the display starts, so the checks after the scope prove they are restored
    // and not just cleared.
    setenv("WAYLAND_DISPLAY", "wayland-test", 1);
    setenv("DISPLAY", ":4242", 1);
    pid_t pid = -1;
    {
        TestDisplay display(800, 600);
        pid = display.pid();
        EXPECT_STREQ(std::getenv("DISPLAY"), display.name().c_str());
        EXPECT_EQ(std::getenv("WAYLAND_DISPLAY"), nullptr);
        EXPECT_STREQ(std::getenv("GDK_BACKEND"), "x11");

        Client client;
        ASSERT_EQ(xcb_connection_has_error(client.connection), 0);
        EXPECT_EQ(client.screen()->width_in_pixels, 800);
        EXPECT_EQ(client.screen()->height_in_pixels, 600);
        EXPECT_EQ(client.screen()->root_depth, 24);
        for (const char* extension : {"RANDR", "XFIXES", "XTEST"}) {
            auto cookie = xcb_query_extension(client.connection,
                                              static_cast<uint16_t>(strlen(extension)), extension);
            CPtr<xcb_query_extension_reply_t> reply(
                xcb_query_extension_reply(client.connection, cookie, nullptr));
            EXPECT_TRUE(reply && reply->present) << extension;
        }
    }
    // kill with signal 0 only tests that the process exists.
    EXPECT_NE(kill(pid, 0), 0) << "Xvfb still running";
    EXPECT_STREQ(std::getenv("DISPLAY"), ":4242");
    EXPECT_STREQ(std::getenv("WAYLAND_DISPLAY"), "wayland-test");
}

TEST(TestDisplay, AddedMonitorsAreExactlyTheOnesClientsSee) {
    TestDisplay display(1600, 900);
    // The first monitor takes over the server's output, and the second is primary and offset, so
    // the check compares positions, sizes and the primary flag together.
    ASSERT_TRUE(display.add_monitor({"left", 0, 0, 1000, 900, false}).has_value());
    ASSERT_TRUE(display.add_monitor({"right", 1000, 100, 600, 800, true}).has_value());

    Client client;
    const std::map<std::string, PixelBox> expected = {
        {"left", {0, 0, 1000, 900, false}},
        {"right", {1000, 100, 600, 800, true}},
    };
    EXPECT_EQ(monitors_seen(client), expected);

    ASSERT_TRUE(display.remove_monitor("right").has_value());
    EXPECT_EQ(monitors_seen(client).count("right"), 0u);
    // An unknown name must fail here, unlike xrandr --delmonitor.
    EXPECT_FALSE(display.remove_monitor("no-such-monitor").has_value());
}

TEST(TestDisplay, MapsWindowsInTheirColour) {
    TestDisplay display(640, 480);
    auto red = display.map_window({10, 20, 50, 40, 0xff0000, "red", false});
    ASSERT_TRUE(red.has_value()) << red.error().message;
    // The second window is override-redirect with an empty title, so the other path of map_window
    // is exercised too.
    auto blue = display.map_window({200, 100, 30, 30, 0x0000ff, "", true});
    ASSERT_TRUE(blue.has_value()) << blue.error().message;

    Client client;
    const xcb_window_t root = client.screen()->root;
    // Both points lie inside their window: (30, 40) inside the red window at (10, 20), size 50 by
    // 40, and (210, 110) inside the blue one at (200, 100), size 30 by 30.
    EXPECT_EQ(pixel_at(client.connection, root, 30, 40), 0xff0000u);
    EXPECT_EQ(pixel_at(client.connection, root, 210, 110), 0x0000ffu);

    CPtr<xcb_get_property_reply_t> title(xcb_get_property_reply(
        client.connection,
        xcb_get_property(client.connection, 0, *red, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 64),
        nullptr));
    ASSERT_TRUE(title);
    EXPECT_EQ(std::string(static_cast<const char*>(xcb_get_property_value(title.get())),
                          static_cast<size_t>(xcb_get_property_value_length(title.get()))),
              "red");

    display.destroy_window(*blue);
    // destroy_window's round trip lets the area be repainted before the read.
    EXPECT_NE(pixel_at(client.connection, root, 210, 110), 0x0000ffu);
}

TEST(TestDisplay, SetsAndDeletesRootProperties) {
    TestDisplay display(640, 480);
    const uint32_t workarea[] = {0, 32, 640, 448};
    ASSERT_TRUE(display.set_root_cardinals("_NET_WORKAREA", workarea).has_value());
    ASSERT_TRUE(display.set_root_string("_NET_DESKTOP_NAMES", "main").has_value());

    Client client;
    auto read = [&](const char* name) {
        CPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            client.connection,
            xcb_get_property(client.connection, 0, client.screen()->root, display.atom(name),
                             XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
            nullptr));
        return reply;
    };
    auto area = read("_NET_WORKAREA");
    ASSERT_TRUE(area);
    EXPECT_EQ(area->type, XCB_ATOM_CARDINAL);
    // Four values of format 32 are 16 bytes.
    ASSERT_EQ(xcb_get_property_value_length(area.get()), 16);
    const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(area.get()));
    EXPECT_EQ(std::vector<uint32_t>(values, values + 4),
              std::vector<uint32_t>(workarea, workarea + 4));

    auto names = read("_NET_DESKTOP_NAMES");
    ASSERT_TRUE(names);
    EXPECT_EQ(names->type, display.atom("UTF8_STRING"));
    EXPECT_EQ(std::string(static_cast<const char*>(xcb_get_property_value(names.get())),
                          static_cast<size_t>(xcb_get_property_value_length(names.get()))),
              "main");

    ASSERT_TRUE(display.delete_root_property("_NET_WORKAREA").has_value());
    // A deleted property reads back with type NONE, not as a failed request.
    EXPECT_EQ(read("_NET_WORKAREA")->type, static_cast<xcb_atom_t>(XCB_ATOM_NONE));
}

TEST(TestDisplay, DrivesPointerButtonsAndKeysThroughXTest) {
    TestDisplay display(640, 480);
    Client client;
    const xcb_window_t root = client.screen()->root;
    auto pointer = [&] {
        return CPtr<xcb_query_pointer_reply_t>(xcb_query_pointer_reply(
            client.connection, xcb_query_pointer(client.connection, root), nullptr));
    };

    ASSERT_TRUE(display.move_pointer(123, 45).has_value());
    auto at = pointer();
    ASSERT_TRUE(at);
    EXPECT_EQ(at->root_x, 123);
    EXPECT_EQ(at->root_y, 45);

    ASSERT_TRUE(display.press_button(1).has_value());
    // Button state is read from another connection's pointer query, so this tests the server state
    // XTest changed.
    EXPECT_TRUE(pointer()->mask & XCB_KEY_BUT_MASK_BUTTON_1);
    ASSERT_TRUE(display.release_button(1).has_value());
    EXPECT_FALSE(pointer()->mask & XCB_KEY_BUT_MASK_BUTTON_1);

    auto a = display.keycode_for(kKeysymA);
    ASSERT_TRUE(a.has_value());
    ASSERT_TRUE(display.press_key(*a).has_value());
    EXPECT_TRUE(key_down(client.connection, *a));
    ASSERT_TRUE(display.release_key(*a).has_value());
    EXPECT_FALSE(key_down(client.connection, *a));

    // An unmapped keysym must give none, not keycode 0.
    EXPECT_FALSE(display.keycode_for(0x10fffff).has_value());  // no such keysym in the map
}

}  // namespace
}  // namespace vindara::testing
