// The agent as a process: its command line, the residency check and a second
// start while one runs, each under a private display, bus and home.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_home.h"
#include "support/test_bus.h"
#include "support/test_display.h"
#include "utilities/glib_ptr.h"

namespace vindara::testing {
namespace {

using namespace std::chrono_literals;

const std::string kAgent = VINDARA_BINARY_DIR "/src/main/vindara";

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(AgentProcess, CommandLineRoads) {
    ScopedEnv no_display;
    no_display.unset("DISPLAY");
    no_display.unset("WAYLAND_DISPLAY");
    struct Case {
        std::vector<std::string> argv;
        int status;
        std::string output_start;
    };
    const Case cases[] = {
        {{kAgent, "--version", "--bogus"}, 0, "Vindara 1.0.2\n"},
        {{kAgent, "-V"}, 0, "Vindara 1.0.2\n"},
        {{kAgent, "--help"}, 0, "Vindara 1.0.2 \u2014 Free screenshots."},
        {{kAgent, "--VERSION"}, 2, "unknown argument: --VERSION\nVindara 1.0.2"},
        {{kAgent, "--self-test", "--hold"},
         2,
         "--self-test: --hold needs a duration in milliseconds\nVindara 1.0.2"},
        {{kAgent, "--self-test", "--hold=-5"},
         2,
         "--self-test: --hold needs a duration in milliseconds, got \"-5\"\n"},
        {{kAgent, "--self-test", "now"}, 2, "--self-test: unexpected argument \"now\"\n"},
        {{kAgent, "--self-test"}, 1, "self-test: GTK init failed: Failed to initialize GTK\n"},
    };
    for (const auto& c : cases) {
        auto run = run_program(c.argv);
        ASSERT_TRUE(run.has_value()) << c.argv[1];
        EXPECT_EQ(run->exit_status, c.status) << c.argv[1];
        EXPECT_TRUE(run->output.starts_with(c.output_start)) << c.argv[1] << ": " << run->output;
    }
}

// Whether a mapped top-level window of the display has this title.
bool viewable_window_named(TestDisplay& display, const std::string& title) {
    xcb_connection_t* connection = display.connection();
    CPtr<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, display.root()), nullptr));
    if (!tree) return false;
    xcb_window_t* children = xcb_query_tree_children(tree.get());
    xcb_atom_t name = display.atom("_NET_WM_NAME");
    xcb_atom_t utf8 = display.atom("UTF8_STRING");
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        CPtr<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
            connection, xcb_get_window_attributes(connection, children[i]), nullptr));
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
        CPtr<xcb_get_property_reply_t> property(xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, children[i], name, utf8, 0, 256), nullptr));
        if (!property) continue;
        std::string text(static_cast<const char*>(xcb_get_property_value(property.get())),
                         static_cast<std::size_t>(xcb_get_property_value_length(property.get())));
        if (text == title) return true;
    }
    return false;
}

bool name_has_owner(GDBusConnection* connection, const char* name) {
    auto reply = GVariantPtr::adopt(g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr, nullptr));
    gboolean owned = FALSE;
    if (reply) g_variant_get(reply.get(), "(b)", &owned);
    return owned;
}

class AgentSession : public ::testing::Test {
  protected:
    TempHome home;
    TestBus bus;
    TestDisplay display{1280, 800};
};

TEST_F(AgentSession, ResidencyCheckStaysUpAndReports) {
    auto run = run_program({kAgent, "--residency-check", "800"}, 30s);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->exit_status, 0) << run->output;
    EXPECT_NE(run->output.find("residency-check: asked to stay up for 800 ms, lived for "),
              std::string::npos)
        << run->output;
    EXPECT_NE(run->output.find("residency-check: ok\n"), std::string::npos) << run->output;
}

TEST_F(AgentSession, SecondStartHandsOverAndEndsAtOnce) {
    const auto log = home.root() / "first.log";
    UniqueFd first_output(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    ProcessOptions options;
    options.output_fd = first_output.get();
    auto first = ChildProcess::start({kAgent}, options);
    ASSERT_TRUE(first.has_value());

    // The first instance prints nothing once it is up; it is the primary
    // once it owns the application's name on the bus.
    auto connection = bus.connect();
    ASSERT_TRUE(connection.has_value()) << connection.error().message;
    ASSERT_TRUE(wait_until(60s, [&] {
        return !first->running() || name_has_owner(connection->get(), "dev.tormel.vindara");
    }));
    ASSERT_TRUE(first->running()) << read_file(log);

    auto second = run_program({kAgent}, 60s);
    ASSERT_TRUE(second.has_value()) << second.error().message;
    EXPECT_EQ(second->exit_status, 0) << second->output;
    // It handed over and ended on its own: the first instance still runs.
    EXPECT_TRUE(first->running()) << read_file(log);

    // The first instance opens its settings window on the screen.
    EXPECT_TRUE(wait_until(60s, [&] { return viewable_window_named(display, "Settings\u2026"); }))
        << read_file(log);
    EXPECT_TRUE(first->running());
}

}  // namespace
}  // namespace vindara::testing
