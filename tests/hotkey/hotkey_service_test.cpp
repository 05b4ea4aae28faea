// The hotkey service's decisions: which back-end a session offers, which
// bindings pass the modifier rule, and what a service without a running
// back-end gives the poll tick.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "hotkey/backend_waits.h"
#include "hotkey/hotkey_service.h"
#include "support/fake_service.h"
#include "support/main_loop.h"
#include "support/scoped_env.h"
#include "support/test_bus.h"

namespace vindara {
namespace {

using EnvOverride = testing::ScopedEnv;

// A session without any KDE marker and whose bus cannot be reached, so the
// KWin name check answers no at once.
void clear_session(EnvOverride& env) {
    // Every variable the detection reads is unset, so each case starts from the same empty session
    // and nothing from the machine running the tests leaks in.
    for (const char* name :
         {"WAYLAND_DISPLAY", "DISPLAY", "KDE_FULL_SESSION", "KDE_SESSION_VERSION",
          "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION"})
        env.unset(name);
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vindara-test-bus");
}

// The answer of detect_shortcut_backend_async, which must come on the main
// loop after the call has returned.
std::optional<ShortcutBackend> detect_on_the_main_loop() {
    std::optional<ShortcutBackend> answer;
    detect_shortcut_backend_async([&](ShortcutBackend backend) { answer = backend; });
    // An answer already present means the callback ran before the call returned, which breaks the
    // main-loop contract. The answer is still returned so the caller's comparison runs too.
    if (answer) {
        ADD_FAILURE() << "answered inside the call";
        return answer;
    }
    // If the loop stops before the callback runs, answer stays empty and the caller's EXPECT_EQ
    // against the expected back-end fails.
    testing::run_main_loop_until([&] { return answer.has_value(); });
    return answer;
}

TEST(ShortcutBackendDetection, FollowsTheSessionEnvironment) {
    // An unset optional leaves the variable unset, while an empty string sets it to empty. In the
    // table an empty value still counts as present: WAYLAND_DISPLAY "" gives Portal and DISPLAY ""
    // gives X11.
    struct Case {
        std::optional<std::string> wayland;
        std::optional<std::string> display;
        std::vector<std::pair<std::string, std::string>> desktop;
        ShortcutBackend expected;
    };
    // Any WAYLAND_DISPLAY picks Portal, or Kde when a KDE marker is set. DISPLAY alone gives X11
    // even with KDE_FULL_SESSION set. With neither variable the answer is NoSession whatever the
    // markers say. "ubuntu:KDE" counts as KDE; "GNOME" does not.
    const Case cases[] = {
        {"wayland-0", std::nullopt, {}, ShortcutBackend::Portal},
        {"", std::nullopt, {}, ShortcutBackend::Portal},
        {"", ":0", {}, ShortcutBackend::Portal},
        {"wayland-0", ":0", {{"XDG_CURRENT_DESKTOP", "GNOME"}}, ShortcutBackend::Portal},
        {"wayland-0", std::nullopt, {{"KDE_FULL_SESSION", "TRUE"}}, ShortcutBackend::Kde},
        {"", ":0", {{"KDE_SESSION_VERSION", "6"}}, ShortcutBackend::Kde},
        {"wayland-0", std::nullopt, {{"XDG_CURRENT_DESKTOP", "ubuntu:KDE"}}, ShortcutBackend::Kde},
        {"wayland-0", std::nullopt, {{"DESKTOP_SESSION", "plasma"}}, ShortcutBackend::Kde},
        {std::nullopt, ":0", {}, ShortcutBackend::X11},
        {std::nullopt, "", {}, ShortcutBackend::X11},
        // KDE running on X11 still grabs keys itself.
        {std::nullopt, ":1", {{"KDE_FULL_SESSION", "true"}}, ShortcutBackend::X11},
        {std::nullopt, std::nullopt, {}, ShortcutBackend::NoSession},
        {std::nullopt, std::nullopt, {{"KDE_FULL_SESSION", "true"}}, ShortcutBackend::NoSession},
    };
    for (const Case& c : cases) {
        EnvOverride env;
        // clear_session runs for every case, so no case sees values an earlier case set.
        clear_session(env);
        if (c.wayland) env.set("WAYLAND_DISPLAY", *c.wayland);
        if (c.display) env.set("DISPLAY", *c.display);
        for (const auto& [name, value] : c.desktop) env.set(name, value);
        // The label names only the first desktop marker, since no case sets more than one.
        const std::string label =
            "WAYLAND_DISPLAY " + c.wayland.value_or("(unset)") + ", DISPLAY " +
            c.display.value_or("(unset)") +
            (c.desktop.empty() ? "" : ", " + c.desktop[0].first + "=" + c.desktop[0].second);
        // Both the synchronous and the main-loop detection must match the table.
        EXPECT_EQ(detect_shortcut_backend(), c.expected) << label;
        EXPECT_EQ(detect_on_the_main_loop(), c.expected) << label;
    }
}

TEST(ShortcutBackendDetection, KWinOnTheSessionBusMeansKde) {
    EnvOverride env;
    clear_session(env);
    testing::TestBus bus;
    env.set("WAYLAND_DISPLAY", "wayland-0");
    // On the test bus, with org.kde.KWin not yet owned, a Wayland session without markers gives
    // Portal. Owning that name is the only change before the Kde answer.
    EXPECT_EQ(detect_shortcut_backend(), ShortcutBackend::Portal);
    EXPECT_EQ(detect_on_the_main_loop(), ShortcutBackend::Portal);

    testing::BusNameOwner kwin(bus, "org.kde.KWin");
    EXPECT_EQ(detect_shortcut_backend(), ShortcutBackend::Kde);
    EXPECT_EQ(detect_on_the_main_loop(), ShortcutBackend::Kde);
}

TEST(ShortcutBackendDetection, NoSessionStartsNothing) {
    EnvOverride env;
    clear_session(env);
    // clear_session left no display variables, so detection gives NoSession.
    HotkeyService service = make_hotkey_service(detect_shortcut_backend());
    ASSERT_EQ(service.backend, ShortcutBackend::NoSession);
    // The binding is accepted, so the false start below comes from having no session, not from
    // having no bindings.
    ASSERT_TRUE(set_shortcut_binding(service, ShortcutSlot::Region, 57, 5));
    EXPECT_EQ(testing::start_on_the_main_loop(service), false);
    // No back-end handle is made, and the poll tick then gets no events and no binding state.
    EXPECT_FALSE(service.x11 || service.portal || service.kde);
    EXPECT_TRUE(drain_hotkey_events(service).empty());
    EXPECT_EQ(hotkey_binding_state(service), std::nullopt);
}

TEST(ShortcutBinding, NeedsControlAltOrSuper) {
    // Masks with 0x4, 0x8 or 0x4000000 are accepted, alone or with other bits: 0x5, 0x9,
    // 0x4000001, 0x400000d. Masks made only of 0x1, 0x2 and 0x10 are refused, including their
    // union 0x13.
    const std::pair<std::uint32_t, bool> cases[] = {
        {0x0, false},  {0x1, false},      {0x2, false},      {0x10, false},
        {0x13, false}, {0x4, true},       {0x5, true},       {0x8, true},
        {0x9, true},   {0x4000000, true}, {0x4000001, true}, {0x400000d, true},
    };
    for (auto [modifiers, accepted] : cases) {
        HotkeyService service = make_hotkey_service(ShortcutBackend::X11);
        EXPECT_EQ(set_shortcut_binding(service, ShortcutSlot::Window, 119, modifiers), accepted)
            << "modifiers " << modifiers;
        std::optional<ShortcutPair> expected;
        if (accepted) expected = ShortcutPair{119, modifiers};
        // Window is index 1 of bindings. Each case uses a new service, so a refused mask leaves
        // that slot empty.
        EXPECT_EQ(service.bindings[1], expected) << "modifiers " << modifiers;
    }
}

TEST(ShortcutBinding, RefusalKeepsTheEarlierValueAndZeroKeysAreStored) {
    HotkeyService service = make_hotkey_service(ShortcutBackend::X11);
    ASSERT_TRUE(set_shortcut_binding(service, ShortcutSlot::Screen, 115, 5));
    // Mask 0x1 is refused, so the Screen slot keeps 115 with 5.
    EXPECT_FALSE(set_shortcut_binding(service, ShortcutSlot::Screen, 116, 1));
    EXPECT_EQ(service.bindings[2], (ShortcutPair{115, 5}));
    // Key 0 is stored; only the modifier rule decides here.
    EXPECT_TRUE(set_shortcut_binding(service, ShortcutSlot::Region, 0, 5));
    EXPECT_TRUE(set_shortcut_binding(service, ShortcutSlot::Screen, 116, 8));

    // Only filled slots are listed, in Region, Window, Screen order, so the empty Window slot is
    // skipped.
    EXPECT_EQ(shortcut_bindings(service),
              (std::vector<ShortcutBinding>{{HotkeyAction::Region, 0, 5},
                                            {HotkeyAction::Screen, 116, 8}}));
}

TEST(ShortcutBinding, NoBindingMeansNoBackend) {
    for (ShortcutBackend backend :
         {ShortcutBackend::X11, ShortcutBackend::Portal, ShortcutBackend::Kde}) {
        HotkeyService service = make_hotkey_service(backend);
        for (ShortcutSlot slot : {ShortcutSlot::Region, ShortcutSlot::Window, ShortcutSlot::Screen})
            EXPECT_FALSE(set_shortcut_binding(service, slot, 57, 1));
        // With no binding, start answers false for each desktop back-end and makes no handle.
        EXPECT_EQ(testing::start_on_the_main_loop(service), false);
        EXPECT_FALSE(service.x11 || service.portal || service.kde);
    }
}

TEST(ShortcutStatus, DesktopBackendsWithoutTheirServiceReportUnavailable) {
    testing::TestBus bus;  // nothing on it answers for the portal or kglobalaccel
    for (ShortcutBackend backend : {ShortcutBackend::Portal, ShortcutBackend::Kde}) {
        HotkeyService service = make_hotkey_service(backend);
        ASSERT_TRUE(set_shortcut_binding(service, ShortcutSlot::Region, 57, 5));
        // Start answers true once the back-end is running; the missing service shows only later,
        // as Unavailable in the status byte.
        EXPECT_EQ(testing::start_on_the_main_loop(service), true);
        const ShortcutThreadHandle& handle = service.portal ? *service.portal : *service.kde;
        EXPECT_EQ(testing::wait_for_state(handle, ShortcutBindingState::Unavailable),
                  ShortcutBindingState::Unavailable);
        EXPECT_TRUE(drain_hotkey_events(service).empty());
    }
}

// hotkey_binding_state reads the portal handle's status when one exists and the kde handle's
// otherwise. The handles are made by hand so that only their status bytes matter.
TEST(ShortcutStatus, PortalStateComesBeforeKde) {
    HotkeyService service = make_hotkey_service(ShortcutBackend::Portal);
    service.kde.emplace();
    service.kde->status->store(ShortcutBindingState::Bound);
    EXPECT_EQ(hotkey_binding_state(service), ShortcutBindingState::Bound);
    service.portal.emplace();
    // Once a portal handle exists, its Partial wins over the kde handle's Bound.
    service.portal->status->store(ShortcutBindingState::Partial);
    EXPECT_EQ(hotkey_binding_state(service), ShortcutBindingState::Partial);
}

}  // namespace
}  // namespace vindara
