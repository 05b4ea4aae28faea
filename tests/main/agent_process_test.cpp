// The agent as a process: its command line, the residency check and a second
// start while one runs, what the idle agent leaves unloaded, and the loss of
// its session bus, each under a private display, bus and home.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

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
    // Starts the agent, its output in `log`, and waits until it is the
    // primary instance: it prints nothing once it is up, but owns the
    // application's name on the bus.
    void start_primary() {
        UniqueFd output(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
        ProcessOptions options;
        options.output_fd = output.get();
        auto started = ChildProcess::start({kAgent}, options);
        ASSERT_TRUE(started.has_value());
        agent = std::move(*started);
        auto connected = bus.connect();
        ASSERT_TRUE(connected.has_value()) << connected.error().message;
        connection = std::move(*connected);
        ASSERT_TRUE(wait_until(60s, [&] {
            return !agent.running() || name_has_owner(connection.get(), "dev.tormel.vindara");
        }));
        ASSERT_TRUE(agent.running()) << read_file(log);
    }

    TempHome home;
    TestBus bus;
    TestDisplay display{1280, 800};
    std::filesystem::path log = home.root() / "agent.log";
    ChildProcess agent;
    GObjectPtr<GDBusConnection> connection;
};

// The application's actions are answered from its main loop, so an answer
// means the first activation has run and the agent sits idle.
bool answers_on_its_main_loop(GDBusConnection* connection) {
    auto actions = GVariantPtr::adopt(g_dbus_connection_call_sync(
        connection, "dev.tormel.vindara", "/dev/tormel/vindara", "org.gtk.Actions", "DescribeAll",
        nullptr, G_VARIANT_TYPE("(a{s(bgav)})"), G_DBUS_CALL_FLAGS_NONE, 60000, nullptr, nullptr));
    return bool(actions);
}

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
    ASSERT_NO_FATAL_FAILURE(start_primary());

    auto second = run_program({kAgent}, 60s);
    ASSERT_TRUE(second.has_value()) << second.error().message;
    EXPECT_EQ(second->exit_status, 0) << second->output;
    // It handed over and ended on its own: the first instance still runs.
    EXPECT_TRUE(agent.running()) << read_file(log);

    // The first instance opens its settings window on the screen.
    EXPECT_TRUE(wait_until(60s, [&] { return viewable_window_named(display, "Settings\u2026"); }))
        << read_file(log);
    EXPECT_TRUE(agent.running());
}

// Whether a running process has a file of this name mapped.
bool maps_library(pid_t pid, std::string_view name) {
    return read_file("/proc/" + std::to_string(pid) + "/maps").find(name) != std::string::npos;
}

TEST_F(AgentSession, IdleAgentLeavesPipewireUnloaded) {
    ASSERT_NO_FATAL_FAILURE(start_primary());
    ASSERT_TRUE(answers_on_its_main_loop(connection.get())) << read_file(log);

    // PipeWire serves portal captures only; it is loaded by the first one.
    EXPECT_TRUE(maps_library(agent.pid(), "libgtk-4.so"));
    EXPECT_FALSE(maps_library(agent.pid(), "libpipewire-0.3.so"));
    EXPECT_TRUE(agent.running());
}

// Without its bus the agent cannot go on: it says so and ends with a
// failure, after stopping its workers as at any quit.
TEST_F(AgentSession, LosingTheSessionBusEndsTheAgentWithALineAndAFailure) {
    ASSERT_NO_FATAL_FAILURE(start_primary());
    ASSERT_TRUE(answers_on_its_main_loop(connection.get())) << read_file(log);

    ASSERT_EQ(::kill(bus.pid(), SIGKILL), 0);
    auto status = agent.wait_for_exit(60s);
    ASSERT_TRUE(status.has_value()) << read_file(log);
    EXPECT_EQ(*status, 1) << read_file(log);
    const std::string printed = read_file(log);
    EXPECT_NE(printed.find("Vindara: the session bus went away; the agent cannot run without it "
                           "and quits\n"),
              std::string::npos)
        << printed;
    EXPECT_EQ(printed.find("Sanitizer"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("runtime error"), std::string::npos) << printed;
}

}  // namespace
}  // namespace vindara::testing
