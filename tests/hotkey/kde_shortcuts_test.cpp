// The KDE back-end against a scripted kglobalaccel on a private bus.
#include "hotkey/kde_shortcuts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "hotkey/backend_waits.h"
#include "hotkey/kde_config.h"
#include "support/fake_kglobalaccel.h"
#include "support/temp_home.h"
#include "support/test_bus.h"

namespace vindara {
namespace {

using testing::FakeKGlobalAccel;
using testing::FakeKGlobalAccelScript;
using testing::TempHome;
using testing::TestBus;
using State = ShortcutBindingState;
using testing::current_state;
using testing::next_event;
using testing::wait_for_state;
using namespace std::chrono_literals;

// Keyvals 57, 119 and 115 are '9', 'w' and 's', and 5 is Control with Shift in the 0x1/0x4 mask
// used by kde_config_test.
const std::vector<ShortcutBinding> kBindings = {
    {HotkeyAction::Region, 57, 5}, {HotkeyAction::Window, 119, 5}, {HotkeyAction::Screen, 115, 5}};
constexpr std::int32_t kRegionKey = 0x04000028;  // Ctrl and "(": Ctrl+Shift+9 folded
// Letters keep Shift when converted, so Ctrl+Shift+w and Ctrl+Shift+s carry 0x06000000.
constexpr std::int32_t kWindowKey = 0x06000057;
constexpr std::int32_t kScreenKey = 0x06000053;

// Sends an activation from the fake service on this component's path for one of our action ids.
void press(FakeKGlobalAccel& service, const char* action) {
    service.press(make_kde_component_path(), "dev.tormel.vindara", action);
}

// Each case spawns a fresh back-end against its own scripted service. Some keys set gives Partial,
// none set gives Unconfigured and a refused registration gives Unavailable. When the shortcut list
// call fails, the stored keys are still set and the state is Bound.
TEST(KdeShortcuts, OutcomeOfTheRegistration) {
    TempHome home;
    TestBus bus;
    struct Case {
        const char* what;
        FakeKGlobalAccelScript script;
        State state;
    };
    FakeKGlobalAccelScript one_held;
    one_held.held_keys = {kRegionKey};
    FakeKGlobalAccelScript all_held;
    all_held.held_keys = {kRegionKey, kWindowKey, kScreenKey};
    FakeKGlobalAccelScript zero_reply;
    // A setShortcut reply of a single zero key counts as the window action getting no key.
    zero_reply.set_reply = {{"vindara-capture-2", "(@ai [0],)"}};
    FakeKGlobalAccelScript error_reply;
    error_reply.set_error = {{"vindara-capture-3", "org.freedesktop.DBus.Error.Failed"}};
    FakeKGlobalAccelScript refused;
    refused.register_error = "org.freedesktop.DBus.Error.AccessDenied";
    FakeKGlobalAccelScript no_infos;
    no_infos.infos_error = "org.freedesktop.DBus.Error.Failed";

    const Case cases[] = {
        {"every key set", {}, State::Bound},
        {"another component holds one combination", one_held, State::Partial},
        {"other components hold every combination", all_held, State::Unconfigured},
        {"an answer of zeros sets nothing", zero_reply, State::Partial},
        {"an error sets nothing", error_reply, State::Partial},
        {"registration refused", refused, State::Unavailable},
        {"no shortcut list: the stored keys serve", no_infos, State::Bound},
    };
    for (const Case& c : cases) {
        FakeKGlobalAccel service(bus, c.script);
        auto handle = spawn_kde_shortcuts(kBindings);
        ASSERT_TRUE(handle) << c.what;
        EXPECT_EQ(wait_for_state(*handle, c.state), c.state) << c.what;
        // The back-end is stopped before the fake service of this iteration goes out of scope.
        handle.reset();
    }
}

// Checks the calls themselves: one doRegister per action in binding order, with the action id as a
// list of four strings. There is also one setShortcut per action carrying the converted code, with
// uint32 6 as its third argument.
TEST(KdeShortcuts, RegistersEachActionAndSetsTheStoredKeys) {
    TempHome home;
    TestBus bus;
    FakeKGlobalAccel service(bus, {});
    auto handle = spawn_kde_shortcuts(kBindings);
    ASSERT_TRUE(handle);
    ASSERT_EQ(wait_for_state(*handle, State::Bound), State::Bound);

    const auto registered = service.calls_of("doRegister");
    ASSERT_EQ(registered.size(), 3u);
    // Index 1 is the Window binding, second in kBindings.
    EXPECT_EQ(registered[1].arguments[0],
              "['dev.tormel.vindara', 'vindara-capture-2', 'Vindara', 'Capture window']");
    const auto set = service.calls_of("setShortcut");
    ASSERT_EQ(set.size(), 3u);
    EXPECT_EQ(set[0].arguments[1], "[" + std::to_string(kRegionKey) + "]");
    EXPECT_EQ(set[0].arguments[2], "uint32 6");
    EXPECT_EQ(service.keys_of("vindara-capture-3"), (std::vector<std::int32_t>{kScreenKey}));
}

// The file holds Meta+Shift+S for Region and none for Window. Region gets the service-known
// Meta+Shift+S, Window is not set at all so the state is Partial, and Screen, which has no entry,
// gets its stored key.
TEST(KdeShortcuts, TheUsersOwnKeysAndRemovalsSurviveARestart) {
    TempHome home;
    std::ofstream(home.config_home() / "kglobalshortcutsrc")
        << "[dev.tormel.vindara]\n"
           "_k_friendly_name=Vindara\n"
           "vindara-capture-1=Meta+Shift+S\tCtrl+Shift+9,Capture screenshot\n"
           "vindara-capture-2=none,none,Capture window\n";
    TestBus bus;
    FakeKGlobalAccelScript script;
    script.known_keys = {{"vindara-capture-1", {0x12000053}}};
    FakeKGlobalAccel service(bus, script);
    auto handle = spawn_kde_shortcuts(kBindings);
    ASSERT_TRUE(handle);
    ASSERT_EQ(wait_for_state(*handle, State::Partial), State::Partial);

    const auto set = service.calls_of("setShortcut");
    ASSERT_EQ(set.size(), 2u) << "the removed window shortcut is not set";
    EXPECT_EQ(set[0].arguments[1], "[" + std::to_string(0x12000053) + "]");
    EXPECT_EQ(set[1].arguments[1], "[" + std::to_string(kScreenKey) + "]");

    // A press still reports the stored binding, whatever keys the user chose.
    press(service, "vindara-capture-1");
    EXPECT_EQ(next_event(*handle), (HotkeyEvent{57, 5, HotkeyAction::Region}));
}

// Only genuine activations for this component from the service itself become events. A press
// forged with the client's own sender, a press for another component and an unknown action number
// are all dropped. Both Window presses come through.
TEST(KdeShortcuts, PressesOfOurComponentFromTheServiceAloneBecomeEvents) {
    TempHome home;
    TestBus bus;
    FakeKGlobalAccel service(bus, {});
    auto handle = spawn_kde_shortcuts(kBindings);
    ASSERT_TRUE(handle);
    ASSERT_EQ(wait_for_state(*handle, State::Bound), State::Bound);
    // The sender of the first doRegister is the back-end's own bus name, which the forged press
    // claims to come from.
    const std::string client = service.calls_of("doRegister").at(0).sender;
    const std::string path = make_kde_component_path();

    service.spoof_press(client, path, "dev.tormel.vindara", "vindara-capture-1");
    press(service, "vindara-capture-2");
    service.press(path, "org.kde.kwin", "vindara-capture-1");
    press(service, "vindara-capture-7");
    press(service, "vindara-capture-2");
    press(service, "vindara-capture-3");
    EXPECT_EQ(next_event(*handle), (HotkeyEvent{119, 5, HotkeyAction::Window}));
    EXPECT_EQ(next_event(*handle), (HotkeyEvent{119, 5, HotkeyAction::Window}));
    EXPECT_EQ(next_event(*handle), (HotkeyEvent{115, 5, HotkeyAction::Screen}));
    // A zero wait checks that nothing is queued after the three genuine events.
    EXPECT_EQ(next_event(*handle, 0ms), std::nullopt);
}

// With some or all combinations held by other components, the back-end keeps listening. After a
// press, an Unconfigured back-end turns Bound while a Partial one stays Partial.
TEST(KdeShortcuts, KeepsListeningWhenNotEveryKeyCouldBeSet) {
    TempHome home;
    TestBus bus;
    for (auto [held, state] :
         {std::pair{std::vector<std::int32_t>{kRegionKey}, State::Partial},
          std::pair{std::vector<std::int32_t>{kRegionKey, kWindowKey, kScreenKey},
                    State::Unconfigured}}) {
        FakeKGlobalAccelScript script;
        script.held_keys = held;
        FakeKGlobalAccel service(bus, script);
        auto handle = spawn_kde_shortcuts(kBindings);
        ASSERT_TRUE(handle);
        ASSERT_EQ(wait_for_state(*handle, state), state);

        // The user gives the action keys in System Settings: its presses work
        // without a restart.
        press(service, "vindara-capture-1");
        EXPECT_EQ(next_event(*handle), (HotkeyEvent{57, 5, HotkeyAction::Region}));
        EXPECT_EQ(current_state(*handle), state == State::Unconfigured ? State::Bound : state);
        handle.reset();
    }
}

}  // namespace
}  // namespace vindara
