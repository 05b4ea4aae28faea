// Rebuilding the capture shortcuts: the session's back-end is asked for
// without holding the main loop, the running keys serve until the answer is
// in, the X server's answer to new grabs is not waited for either, and only
// the newest rebuild asked for is applied and reported.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "support/bus_monitor.h"
#include "support/fake_kwin.h"
#include "support/held_x_server.h"
#include "support/main_loop.h"
#include "support/scoped_env.h"
#include "support/stub_programs.h"
#include "support/temp_home.h"
#include "support/test_bus.h"
#include "support/test_display.h"
#include "utilities/glib_ptr.h"

namespace vindara {
namespace {

using namespace std::chrono_literals;

// A session bus that takes connections and never answers them, as a hung
// bus daemon does, until it is let go; then it drops them. It lets go by
// itself after half a minute, so a caller that waits for it cannot hang the
// run.
class HungBus {
  public:
    explicit HungBus(const std::filesystem::path& path)
        : listener_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)),
          stop_(eventfd(0, EFD_CLOEXEC)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (!listener_ || !stop_ ||
            bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_.get(), 8) != 0)
            throw std::runtime_error("the hung bus cannot listen");
        thread_ = std::thread([this] { serve(); });
    }
    ~HungBus() {
        let_go();
        thread_.join();
    }
    std::size_t accepted() const { return accepted_.load(); }
    void let_go() {
        const std::uint64_t one = 1;
        (void)!write(stop_.get(), &one, sizeof one);
    }

  private:
    void serve() {
        std::vector<UniqueFd> held;
        std::array<pollfd, 2> waits{pollfd{listener_.get(), POLLIN, 0},
                                    pollfd{stop_.get(), POLLIN, 0}};
        while (poll(waits.data(), waits.size(), 30000) > 0 && waits[1].revents == 0) {
            if (waits[0].revents & POLLIN) {
                held.emplace_back(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
                ++accepted_;
            }
        }
        listener_.reset();
    }

    UniqueFd listener_;
    UniqueFd stop_;
    std::atomic<std::size_t> accepted_{0};
    std::thread thread_;
};

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The NameHasOwner calls for `name` among the monitored messages.
std::size_t owner_questions(const std::vector<testing::MonitoredMessage>& messages,
                            const std::string& name) {
    std::size_t count = 0;
    for (const auto& call : messages)
        if (call.member == "NameHasOwner" && call.body &&
            GCharPtr::adopt(g_variant_print(call.body.get(), false)).text() == "('" + name + "',)")
            ++count;
    return count;
}

class CaptureShortcutsRebuild : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"KDE_FULL_SESSION", "KDE_SESSION_VERSION", "XDG_SESSION_DESKTOP",
                                 "DESKTOP_SESSION", "DISPLAY"})
            env_.unset(name);
        env_.set("XDG_CURRENT_DESKTOP", "GNOME");
        // A Wayland session whose environment does not name KDE: the bus is
        // asked whether KWin runs.
        env_.set("WAYLAND_DISPLAY", "wayland-vindara-test");
    }
    // GTK on the test display's X11, while the shortcuts still see a
    // Wayland session.
    bool start_gtk() {
        env_.set("WAYLAND_DISPLAY", "wayland-vindara-test");
        env_.set("GSETTINGS_BACKEND", "memory");
        env_.set("GSK_RENDERER", "cairo");
        return gtk_init_check();
    }
    bool rebuilt() {
        return testing::run_main_loop_until([&] { return !shortcut_rebuild_pending(state_); }, 30s);
    }

    testing::TempHome home_;
    testing::ScopedEnv env_;
    AppState state_;
};

TEST_F(CaptureShortcutsRebuild, AHungSessionBusHoldsUpNeitherTheMainLoopNorTheRunningKeys) {
    testing::TempDir folder("hung-bus");
    HungBus hung(folder.path() / "bus");
    env_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder.path() / "bus").string());
    // The service running before the change; it serves until the answer.
    state_.hotkeys = make_hotkey_service(ShortcutBackend::X11);

    ::testing::internal::CaptureStderr();
    apply_capture_shortcuts(state_);
    EXPECT_TRUE(shortcut_rebuild_pending(state_));
    ASSERT_TRUE(testing::run_main_loop_until([&] { return hung.accepted() >= 1; }, 30s));
    EXPECT_TRUE(shortcut_rebuild_pending(state_)) << "applied before the bus answered";
    ASSERT_TRUE(state_.hotkeys);
    EXPECT_EQ(state_.hotkeys->backend, ShortcutBackend::X11);

    hung.let_go();
    ASSERT_TRUE(rebuilt());
    ::testing::internal::GetCapturedStderr();
    // No bus to say KWin runs: the desktop portal.
    ASSERT_TRUE(state_.hotkeys);
    EXPECT_EQ(state_.hotkeys->backend, ShortcutBackend::Portal);
}

TEST_F(CaptureShortcutsRebuild, TheBusIsAskedAsBeforeAndOnlyTheNewestRebuildIsApplied) {
    struct Case {
        const char* name;
        bool kde_environment;
        bool kwin_on_bus;
        ShortcutBackend backend;
        std::size_t questions;  // NameHasOwner('org.kde.KWin') per rebuild
    };
    const Case cases[] = {
        {"KDE by its environment", true, false, ShortcutBackend::Kde, 0},
        {"KWin on the bus", false, true, ShortcutBackend::Kde, 1},
        {"neither", false, false, ShortcutBackend::Portal, 1},
    };
    // A hand-edited key that reads as 0: each applied rebuild says so once.
    settings_set_string(shared_settings(), "captureScreenKeyCode", "-5");
    const std::string keyless = "Vindara: no capture key is set for Screen";
    // One bus for every case: the process keeps its shared session bus.
    testing::TestBus bus;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::BusMonitor monitor(bus, {"type='method_call',member='NameHasOwner'"});
        std::optional<testing::FakeKwin> kwin;
        if (c.kwin_on_bus) kwin.emplace(bus);
        testing::ScopedEnv session;
        if (c.kde_environment) session.set("XDG_CURRENT_DESKTOP", "KDE");

        ::testing::internal::CaptureStderr();
        apply_capture_shortcuts(state_);
        apply_capture_shortcuts(state_);
        ASSERT_TRUE(rebuilt());
        std::string lines = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(state_.hotkeys);
        EXPECT_EQ(state_.hotkeys->backend, c.backend);
        EXPECT_EQ(occurrences(lines, keyless), 1u) << lines;

        auto questions = [](const std::vector<testing::MonitoredMessage>& messages) {
            return owner_questions(messages, "org.kde.KWin");
        };
        if (c.questions > 0) {
            EXPECT_TRUE(monitor.wait_for(
                [&](const auto& messages) { return questions(messages) >= 2; }, 10s));
        }
        EXPECT_EQ(questions(monitor.messages()), 2 * c.questions);
        state_.hotkeys.reset();
    }
}

// The settings window's Shortcuts page is laid out for the session's
// back-end: the window opens once the answer is in, on the page asked for
// last, and a hung bus holds up nothing meanwhile.
TEST_F(CaptureShortcutsRebuild, TheSettingsWindowOpensOnceTheBackEndIsKnown) {
    testing::TestDisplay display(640, 480);
    ASSERT_TRUE(start_gtk());
    testing::TempDir folder("hung-bus");
    HungBus hung(folder.path() / "bus");
    env_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder.path() / "bus").string());

    open_settings_window(state_, "general");
    open_settings_window(state_, "shortcuts");
    ASSERT_TRUE(testing::run_main_loop_until([&] { return hung.accepted() >= 1; }, 30s));
    EXPECT_FALSE(state_.settings_window.has_value()) << "built before the bus answered";

    hung.let_go();
    ASSERT_TRUE(
        testing::run_main_loop_until([&] { return state_.settings_window.has_value(); }, 30s));
    SettingsWindow& window = *state_.settings_window;
    EXPECT_TRUE(settings_window_visible(window));
    EXPECT_EQ(current_settings_page(window), "shortcuts");
    // No bus to say KWin runs: the portal's layout, the recorders live.
    EXPECT_EQ(window.shortcuts.backend, ShortcutBackend::Portal);
    for (const auto& row : window.shortcuts.capture_recorders)
        EXPECT_TRUE(gtk_widget_is_sensitive(row.button));
    EXPECT_EQ(window.shortcuts.open_settings, nullptr);

    // Open already: shown at once on the page asked for.
    open_settings_window(state_, "legal");
    EXPECT_EQ(current_settings_page(window), "legal");
    close_settings_window(window);
    state_.settings_window.reset();
}

// "Configure shortcuts" asks for the session's back-end once: the tray's item
// opens the settings window, or KDE's shortcut settings, with the answer to
// its click, and the Shortcuts page's button with the answer the page was
// laid out for.
TEST_F(CaptureShortcutsRebuild, ConfiguringTheShortcutsAsksForTheBackEndOnce) {
    testing::TestDisplay display(640, 480);
    ASSERT_TRUE(start_gtk());
    testing::TestBus bus;
    testing::StubPrograms stubs(testing::StubPrograms::Path::kStubsOnly);
    stubs.add("plasma-open-settings");

    struct Case {
        const char* name;
        bool kwin_on_bus;
        bool from_the_page;  // else the tray's item
        bool kde_settings;   // else the settings window on "shortcuts"
    };
    const Case cases[] = {
        {"tray item, no KWin", false, false, false},
        {"tray item, KWin", true, false, true},
        {"the page's button, KWin", true, true, true},
    };
    auto caller = bus.connect();
    ASSERT_TRUE(caller.has_value()) << caller.error().message;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::BusMonitor monitor(bus, {"type='method_call',member='NameHasOwner'"});
        std::optional<testing::FakeKwin> kwin;
        if (c.kwin_on_bus) kwin.emplace(bus);
        const std::size_t started = stubs.calls().size();

        if (c.from_the_page) {
            open_settings_window(state_, "shortcuts");
            ASSERT_TRUE(testing::run_main_loop_until(
                [&] { return state_.settings_window.has_value(); }, 30s));
            ASSERT_NE(state_.settings_window->shortcuts.open_settings, nullptr);
            g_signal_emit_by_name(state_.settings_window->shortcuts.open_settings, "clicked");
        } else {
            dispatch_app_action(state_, MenuAction::ConfigureShortcuts);
        }
        if (c.kde_settings) {
            ASSERT_TRUE(
                testing::run_main_loop_until([&] { return stubs.calls().size() > started; }, 30s));
            EXPECT_EQ(stubs.calls().back().program, "plasma-open-settings");
            EXPECT_EQ(state_.settings_window.has_value(), c.from_the_page);
        } else {
            ASSERT_TRUE(testing::run_main_loop_until(
                [&] { return state_.settings_window.has_value(); }, 30s));
            EXPECT_EQ(current_settings_page(*state_.settings_window), "shortcuts");
            EXPECT_EQ(stubs.calls().size(), started);
        }
        // A question of our own after everything the action did: once the
        // monitor has seen it, it has seen every question asked before.
        GVariantPtr marker = GVariantPtr::adopt(g_dbus_connection_call_sync(
            caller->get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", "dev.tormel.marker"), G_VARIANT_TYPE("(b)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
        ASSERT_TRUE(marker);
        ASSERT_TRUE(monitor.wait_for(
            [](const auto& messages) { return owner_questions(messages, "dev.tormel.marker") > 0; },
            10s));
        EXPECT_EQ(owner_questions(monitor.messages(), "org.kde.KWin"), 1u);

        if (state_.settings_window) close_settings_window(*state_.settings_window);
        state_.settings_window.reset();
    }
    g_dbus_connection_close_sync(caller->get(), nullptr, nullptr);
}

// Presses the key with Control and Shift held, as a keyboard would.
void press_with_control_shift(testing::TestDisplay& display, std::uint32_t key) {
    std::vector<xcb_keycode_t> codes;
    for (std::uint32_t keysym : {0xffe3u /* Control_L */, 0xffe1u /* Shift_L */, key})
        codes.push_back(display.keycode_for(keysym).value_or(0));
    for (xcb_keycode_t code : codes) ASSERT_TRUE(display.press_key(code).has_value());
    for (auto it = codes.rbegin(); it != codes.rend(); ++it)
        ASSERT_TRUE(display.release_key(*it).has_value());
}

// On X11 the keys are grabbed by a thread that asks the X server. While the
// server answers nobody, the main loop keeps turning, a newer rebuild takes
// over without waiting for the older grab, and the newest keys go live, and
// are reported once, when the server answers.
TEST(CaptureShortcutsOnX11, AHeldServerHoldsUpNeitherTheMainLoopNorANewerRebuild) {
    testing::TempHome home;
    testing::TestDisplay display(640, 480);
    AppState state;
    // A hand-edited key that reads as 0: each applied rebuild says so once.
    settings_set_string(shared_settings(), "captureWindowKeyCode", "-5");
    const std::string keyless = "Vindara: no capture key is set for Window";
    auto region_key = [&] {
        return state.hotkeys && state.hotkeys->bindings[0] ? state.hotkeys->bindings[0]->keyval
                                                           : 0u;
    };

    testing::HeldXServer held(display.name());
    ::testing::internal::CaptureStderr();
    apply_capture_shortcuts(state);
    ASSERT_TRUE(testing::run_main_loop_until(
        [&] { return state.hotkeys && state.hotkeys->x11.has_value(); }, 60s));
    EXPECT_TRUE(held.holding()) << "the rebuild waited for the X server";
    EXPECT_TRUE(shortcut_rebuild_pending(state)) << "applied before the X server answered";
    EXPECT_EQ(region_key(), static_cast<std::uint32_t>('9'));

    // The first rebuild's grab thread still waits for the server.
    settings_set_string(shared_settings(), "captureKeyCode", "97");
    apply_capture_shortcuts(state);
    ASSERT_TRUE(testing::run_main_loop_until(
        [&] { return region_key() == 'a' && state.hotkeys->x11.has_value(); }, 60s));
    EXPECT_TRUE(held.holding()) << "the newer rebuild waited for the older grab";
    EXPECT_TRUE(shortcut_rebuild_pending(state));

    held.let_go();
    ASSERT_TRUE(
        testing::run_main_loop_until([&] { return !shortcut_rebuild_pending(state); }, 30s));
    const std::string lines = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(occurrences(lines, keyless), 1u) << lines;
    EXPECT_EQ(occurrences(lines, "global shortcuts are unavailable"), 0u) << lines;

    // The newest keys are live; the older grab has let its keys go.
    ASSERT_TRUE(state.hotkeys && state.hotkeys->x11.has_value());
    press_with_control_shift(display, '9');
    press_with_control_shift(display, 'a');
    std::vector<HotkeyEvent> events;
    ASSERT_TRUE(testing::run_main_loop_until(
        [&] {
            for (const HotkeyEvent& event : drain_hotkey_events(*state.hotkeys))
                events.push_back(event);
            return !events.empty();
        },
        30s));
    EXPECT_EQ(events, (std::vector<HotkeyEvent>{{'a', 5, HotkeyAction::Region}}));
    CPtr<xcb_generic_error_t> taken(xcb_request_check(
        display.connection(), xcb_grab_key_checked(display.connection(), 0, display.root(), 0x05,
                                                   display.keycode_for('9').value_or(0),
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));
    EXPECT_FALSE(taken) << "Ctrl+Shift+9 is still grabbed";
}

}  // namespace
}  // namespace vindara
