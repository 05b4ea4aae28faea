// The X11 grab against a real server: a private Xvfb per test, keys pressed
// through XTest as a keyboard would.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <chrono>
#include <initializer_list>
#include <thread>
#include <vector>

#include "hotkey/backend_waits.h"
#include "hotkey/hotkey_service.h"
#include "hotkey/key_lookup.h"
#include "hotkey/x11_key_grab.h"
#include "support/main_loop.h"
#include "support/scoped_env.h"
#include "support/test_display.h"
#include "utilities/glib_ptr.h"

namespace vindara {
namespace {

using namespace std::chrono_literals;
using testing::TestDisplay;

constexpr std::uint32_t kControlL = 0xffe3;
constexpr std::uint32_t kShiftL = 0xffe1;
constexpr std::uint32_t kAltL = 0xffe9;
constexpr std::uint32_t kNumLock = 0xff7f;
constexpr std::uint32_t kF5 = 0xffc2;
constexpr std::uint32_t kReturn = 0xff0d;

const HotkeyEvent kRegion{57, 5, HotkeyAction::Region};
const HotkeyEvent kWindow{119, 5, HotkeyAction::Window};

xcb_keycode_t keycode(TestDisplay& display, std::uint32_t keysym) {
    auto code = display.keycode_for(keysym);
    if (!code) ADD_FAILURE() << "no key code for keysym " << keysym;
    return code.value_or(0);
}

// Holds the modifiers, taps the key, lets go in reverse order.
void press_combination(TestDisplay& display, std::initializer_list<std::uint32_t> modifiers,
                       std::uint32_t key) {
    std::vector<xcb_keycode_t> held;
    for (std::uint32_t modifier : modifiers) held.push_back(keycode(display, modifier));
    for (xcb_keycode_t code : held) ASSERT_TRUE(display.press_key(code).has_value());
    xcb_keycode_t code = keycode(display, key);
    ASSERT_TRUE(display.press_key(code).has_value());
    ASSERT_TRUE(display.release_key(code).has_value());
    for (auto it = held.rbegin(); it != held.rend(); ++it)
        ASSERT_TRUE(display.release_key(*it).has_value());
}

void tap(TestDisplay& display, std::uint32_t keysym) {
    xcb_keycode_t code = keycode(display, keysym);
    ASSERT_TRUE(display.press_key(code).has_value());
    ASSERT_TRUE(display.release_key(code).has_value());
}

// Drains until the last event is `until` or the time is up. Presses reach the
// grab thread in the order they were made, so once a later press's event is
// here, every earlier press has been handled.
std::vector<HotkeyEvent> events_until(HotkeyService& service, const HotkeyEvent& until,
                                      std::chrono::milliseconds limit = 60s) {
    std::vector<HotkeyEvent> events;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const HotkeyEvent& event : drain_hotkey_events(service)) events.push_back(event);
        if (!events.empty() && events.back() == until) break;
        std::this_thread::sleep_for(2ms);
    }
    return events;
}

HotkeyService started_service(std::initializer_list<std::pair<ShortcutSlot, ShortcutPair>> slots) {
    HotkeyService service = make_hotkey_service(detect_shortcut_backend());
    EXPECT_EQ(service.backend, ShortcutBackend::X11);
    for (const auto& [slot, pair] : slots)
        EXPECT_TRUE(set_shortcut_binding(service, slot, pair.keyval, pair.modifiers));
    EXPECT_EQ(testing::start_on_the_main_loop(service), true);
    return service;
}

HotkeyService default_service() {
    return started_service({{ShortcutSlot::Region, {57, 5}},
                            {ShortcutSlot::Window, {119, 5}},
                            {ShortcutSlot::Screen, {115, 5}}});
}

// Whether another client can grab all four lock variants of the combination.
bool other_client_can_grab(TestDisplay& display, std::uint32_t key, std::uint16_t mask) {
    xcb_keycode_t code = keycode(display, key);
    bool all = true;
    for (std::uint16_t variant : x11_grab_variants(mask)) {
        CPtr<xcb_generic_error_t> error(xcb_request_check(
            display.connection(),
            xcb_grab_key_checked(display.connection(), 0, display.root(), variant, code,
                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));
        if (error) all = false;
    }
    return all;
}

// Stops the service's grab thread and says how long the caller was held.
std::chrono::steady_clock::duration stop_grab(HotkeyService& service) {
    auto asked = std::chrono::steady_clock::now();
    stop_x11_grab(service.x11);
    return std::chrono::steady_clock::now() - asked;
}

// A stop waits for one poll step of the thread and its ungrab, about 50 ms at
// most; the bound leaves room for a loaded machine and still fails a stop that
// waits on the server or on a timeout.
constexpr auto kStopBound = 300ms;

TEST(X11KeyGrab, DefaultRegionShortcutArrivesWithItsStoredValues) {
    TestDisplay display(640, 480);
    HotkeyService service = default_service();
    ASSERT_TRUE(service.x11.has_value());

    press_combination(display, {kControlL, kShiftL}, '9');
    EXPECT_EQ(events_until(service, kRegion), std::vector<HotkeyEvent>{kRegion});
}

TEST(X11KeyGrab, LockKeysDoNotMatterButOtherModifiersDo) {
    TestDisplay display(640, 480);
    HotkeyService service = default_service();

    // Not grabbed: goes to the focused window. The window shortcut after it
    // shows when everything before has been worked off.
    press_combination(display, {kControlL, kAltL}, '9');
    press_combination(display, {kControlL}, '9');
    press_combination(display, {kControlL, kShiftL}, 'w');
    EXPECT_EQ(events_until(service, kWindow), std::vector<HotkeyEvent>{kWindow});

    tap(display, kNumLock);
    press_combination(display, {kControlL, kShiftL}, '9');
    press_combination(display, {kControlL, kShiftL}, 'w');
    EXPECT_EQ(events_until(service, kWindow), (std::vector<HotkeyEvent>{kRegion, kWindow}));
}

bool auto_repeat_is_on(TestDisplay& display) {
    CPtr<xcb_get_keyboard_control_reply_t> control(xcb_get_keyboard_control_reply(
        display.connection(), xcb_get_keyboard_control(display.connection()), nullptr));
    return control && control->global_auto_repeat == XCB_AUTO_REPEAT_MODE_ON;
}

// Holds the combination down until the server's clock has passed `held_for`
// since the key went down, then lets go in reverse order.
void hold_combination(TestDisplay& display, std::initializer_list<std::uint32_t> modifiers,
                      std::uint32_t key, std::uint32_t held_for) {
    std::vector<xcb_keycode_t> held;
    for (std::uint32_t modifier : modifiers) held.push_back(keycode(display, modifier));
    held.push_back(keycode(display, key));
    for (xcb_keycode_t code : held) ASSERT_TRUE(display.press_key(code).has_value());
    const auto down = display.server_time();
    ASSERT_TRUE(down.has_value());
    for (;;) {
        const auto now = display.server_time();
        ASSERT_TRUE(now.has_value());
        if (*now - *down >= held_for) break;
    }
    for (auto it = held.rbegin(); it != held.rend(); ++it)
        ASSERT_TRUE(display.release_key(*it).has_value());
}

TEST(X11KeyGrab, AKeyHeldThroughItsAutoRepeatIsOnePress) {
    // The server repeats a held key after 100 ms and then every 20 ms, so a
    // hold of 400 ms of its time goes through about fifteen repeats.
    TestDisplay display(640, 480, {"-ardelay", "100", "-arinterval", "20"});
    ASSERT_TRUE(auto_repeat_is_on(display));
    HotkeyService service = default_service();

    hold_combination(display, {kControlL, kShiftL}, '9', 400);
    hold_combination(display, {kControlL, kShiftL}, '9', 400);
    // Two quick separate presses are two.
    press_combination(display, {kControlL, kShiftL}, 'w');
    press_combination(display, {kControlL, kShiftL}, 'w');
    const HotkeyEvent screen{115, 5, HotkeyAction::Screen};
    press_combination(display, {kControlL, kShiftL}, 's');
    EXPECT_EQ(events_until(service, screen),
              (std::vector<HotkeyEvent>{kRegion, kRegion, kWindow, kWindow, screen}));
}

TEST(X11KeyGrab, BindingsOnOneKeyWithDifferentModifiersEachDeliverTheirOwnAction) {
    TestDisplay display(640, 480);
    HotkeyService service =
        started_service({{ShortcutSlot::Region, {'s', 5}}, {ShortcutSlot::Screen, {'s', 8}}});

    const HotkeyEvent region{'s', 5, HotkeyAction::Region};
    const HotkeyEvent screen{'s', 8, HotkeyAction::Screen};
    press_combination(display, {kAltL}, 's');
    press_combination(display, {kControlL, kShiftL}, 's');
    EXPECT_EQ(events_until(service, region), (std::vector<HotkeyEvent>{screen, region}));
    press_combination(display, {kAltL}, 's');
    EXPECT_EQ(events_until(service, screen), std::vector<HotkeyEvent>{screen});
}

TEST(X11KeyGrab, UpperCaseLetterGrabsItsKeyAndReportsTheStoredValue) {
    TestDisplay display(640, 480);
    HotkeyService service = started_service({{ShortcutSlot::Window, {'W', 4}}});
    press_combination(display, {kControlL}, 'w');
    const HotkeyEvent window{'W', 4, HotkeyAction::Window};
    EXPECT_EQ(events_until(service, window), std::vector<HotkeyEvent>{window});
}

TEST(X11KeyGrab, FailsWhenNothingCanBeGrabbed) {
    TestDisplay display(640, 480);
    // Another client holds every lock variant of Ctrl+Shift+9; function keys
    // and Return are never grabbed on X11.
    ASSERT_TRUE(other_client_can_grab(display, '9', 0x05));

    HotkeyService service = make_hotkey_service(detect_shortcut_backend());
    ASSERT_TRUE(set_shortcut_binding(service, ShortcutSlot::Region, 57, 5));
    ASSERT_TRUE(set_shortcut_binding(service, ShortcutSlot::Window, kF5, 5));
    ASSERT_TRUE(set_shortcut_binding(service, ShortcutSlot::Screen, kReturn, 5));
    EXPECT_EQ(testing::start_on_the_main_loop(service), false);
    EXPECT_TRUE(drain_hotkey_events(service).empty());

    // What can be grabbed still is: the window slot on a printable key.
    ASSERT_TRUE(set_shortcut_binding(service, ShortcutSlot::Window, 119, 5));
    EXPECT_EQ(testing::start_on_the_main_loop(service), true);
    press_combination(display, {kControlL, kShiftL}, '9');
    press_combination(display, {kControlL, kShiftL}, 'w');
    EXPECT_EQ(events_until(service, kWindow), std::vector<HotkeyEvent>{kWindow});
}

// The grab thread's answer, as the main loop gets it; none without one.
std::optional<bool> grab_answer(const std::vector<ShortcutBinding>& bindings) {
    std::optional<bool> granted;
    std::thread previous;
    auto handle = spawn_x11_grab(bindings, {{}, [&](bool live) { granted = live; }}, previous);
    if (!handle) return std::nullopt;
    (void)testing::run_main_loop_until([&] { return granted.has_value(); }, 10s);
    return granted;
}

TEST(X11KeyGrab, FailsWithoutAServer) {
    TestDisplay display(640, 480);
    std::vector<ShortcutBinding> bindings{{HotkeyAction::Region, 57, 5}};
    {
        testing::ScopedEnv env;
        env.set("DISPLAY", ":vindara-none");
        EXPECT_EQ(grab_answer(bindings), false);
        // A screen number the server does not have.
        env.set("DISPLAY", display.name() + ".3");
        EXPECT_EQ(grab_answer(bindings), false);
    }
    EXPECT_EQ(grab_answer(bindings), true);
}

TEST(X11KeyGrab, StoppingReleasesTheGrabs) {
    TestDisplay display(640, 480);
    {
        HotkeyService service = default_service();
        EXPECT_FALSE(other_client_can_grab(display, '9', 0x05));
        // Starting again on the same service lets go of the old grabs first.
        EXPECT_EQ(testing::start_on_the_main_loop(service), true);
        press_combination(display, {kControlL, kShiftL}, '9');
        EXPECT_EQ(events_until(service, kRegion), std::vector<HotkeyEvent>{kRegion});
        EXPECT_LT(stop_grab(service), kStopBound);
        EXPECT_FALSE(service.x11.has_value());
        EXPECT_TRUE(other_client_can_grab(display, '9', 0x05));
        EXPECT_TRUE(drain_hotkey_events(service).empty());
    }
    // Dropping a running service stops it as well.
    { HotkeyService service = started_service({{ShortcutSlot::Window, {119, 5}}}); }
    EXPECT_TRUE(other_client_can_grab(display, 'w', 0x05));
}

TEST(X11KeyGrab, ServerGoneMidRunGivesEmptyDrainsAndACleanStop) {
    TestDisplay display(640, 480);
    HotkeyService service = default_service();
    press_combination(display, {kControlL, kShiftL}, '9');
    EXPECT_EQ(events_until(service, kRegion), std::vector<HotkeyEvent>{kRegion});

    ASSERT_EQ(kill(display.pid(), SIGKILL), 0);
    for (int tick = 0; tick < 5; ++tick) {
        EXPECT_TRUE(drain_hotkey_events(service).empty());
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_LT(stop_grab(service), kStopBound);
    EXPECT_FALSE(service.x11.has_value());
}

TEST(BaseKeyval, TakesTheUnshiftedKeyOfTheFirstGroup) {
    TestDisplay display(640, 480);
    EXPECT_EQ(lookup_base_keyval(18, 0), 0u) << "no GDK display yet";
    gtk_init();
    EXPECT_EQ(lookup_base_keyval(18, 0), static_cast<std::uint32_t>('9'));
    EXPECT_EQ(lookup_base_keyval(keycode(display, 'w'), 'W'), static_cast<std::uint32_t>('w'));
    // Below the lowest key code a keyboard can have.
    EXPECT_EQ(lookup_base_keyval(3, 0x1234), 0x1234u);
}

}  // namespace
}  // namespace vindara
