// Opening the desktop's own shortcut settings: KDE's settings programs, and
// the portal's configuration dialog elsewhere.
#include "hotkey/system_shortcut_settings.h"

#include <gtest/gtest.h>

#include "hotkey/hotkey_service.h"
#include "support/fake_plasma_osd.h"
#include "support/fake_shortcut_portal.h"
#include "support/main_loop.h"
#include "support/stub_programs.h"
#include "support/temp_home.h"
#include "support/test_bus.h"

namespace vindara {
namespace {

using testing::FakePlasmaOsd;
using testing::FakeShortcutPortal;
using testing::FakeShortcutPortalScript;
using testing::ScopedEnv;
using testing::StubCall;
using testing::StubPrograms;

// Fixture that clears the host's session variables so that only the desktop each test sets through
// XDG_CURRENT_DESKTOP decides the outcome.
class ShortcutSettings : public ::testing::Test {
  protected:
    void SetUp() override {
        // X11 and the KDE session markers are removed, so neither a KDE login nor an X display on
        // the machine running the tests can steer the choice of program.
        for (const char* name : {"KDE_FULL_SESSION", "KDE_SESSION_VERSION", "XDG_SESSION_DESKTOP",
                                 "DESKTOP_SESSION", "DISPLAY"})
            env_.unset(name);
        // A Wayland display name is always present, whatever the host runs.
        env_.set("WAYLAND_DISPLAY", "wayland-vindara-test");
    }

    testing::TempHome home_;
    testing::TestBus bus_;
    ScopedEnv env_;
};

// Cases follow the fallback order. With all three programs installed only plasma-open-settings
// runs, with the keys module URL; without it kcmshell6 runs, and then systemsettings, both with
// "kcm_keys". With nothing installed, a toast is shown.
TEST_F(ShortcutSettings, KdeOpensTheFirstSettingsProgramThatStarts) {
    env_.set("XDG_CURRENT_DESKTOP", "KDE");
    FakePlasmaOsd plasma(bus_);
    const std::string keys_module = "systemsettings://kcm_keys/dev.tormel.vindara";
    struct Case {
        std::vector<std::string> installed;
        std::optional<StubCall> started;
    };
    const Case cases[] = {
        {{"plasma-open-settings", "kcmshell6", "systemsettings"},
         StubCall{"plasma-open-settings", {keys_module}}},
        {{"kcmshell6", "systemsettings"}, StubCall{"kcmshell6", {"kcm_keys"}}},
        {{"systemsettings"}, StubCall{"systemsettings", {"kcm_keys"}}},
        {{}, std::nullopt},
    };
    // The Plasma fake lives across all cases, so the expected toast count is cumulative rather
    // than reset per case.
    std::size_t toasts = 0;
    for (const Case& c : cases) {
        // A fresh stub set per case, so only that case's programs can be started.
        StubPrograms stubs(StubPrograms::Path::kStubsOnly);
        for (const std::string& program : c.installed) stubs.add(program);
        open_system_shortcut_settings(ShortcutBackend::Kde);
        if (c.started) {
            // Exactly one call is expected: once a program starts, no later one in the order is
            // tried.
            EXPECT_EQ(stubs.wait_for_calls(1), std::vector<StubCall>{*c.started});
        } else {
            // Raised before waiting, because the wait compares the fake's whole call list against
            // the running total; only the last case adds one.
            ++toasts;
            // The toast goes through the main loop.
            ASSERT_TRUE(
                testing::run_main_loop_until([&] { return plasma.calls().size() == toasts; }));
            EXPECT_EQ(plasma.calls().back().text, "Couldn't open the system shortcut settings.");
        }
        // Checked for every case, so a case that starts a program must not have left a toast
        // behind.
        EXPECT_EQ(plasma.calls().size(), toasts) << "a toast only when nothing started";
    }
}

// The first program exits with status 1, yet kcmshell6 is never tried and no toast appears.
// Starting is what counts, not how the program ends.
TEST_F(ShortcutSettings, AProgramThatStartsAndFailsStillCounts) {
    env_.set("XDG_CURRENT_DESKTOP", "KDE");
    FakePlasmaOsd plasma(bus_);
    StubPrograms stubs(StubPrograms::Path::kStubsOnly);
    stubs.add("plasma-open-settings", 1);
    stubs.add("kcmshell6");
    open_kde_shortcut_settings();
    auto calls = stubs.wait_for_calls(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].program, "plasma-open-settings");
    EXPECT_TRUE(plasma.calls().empty());
}

// GNOME is set and kcmshell6 is installed, so any KDE program start would show up in the stubs.
// Portal versions 2 and 1 must give the same four calls.
TEST_F(ShortcutSettings, ElsewhereThePortalIsAskedOnItsOwnSessionWhichIsThenClosed) {
    env_.set("XDG_CURRENT_DESKTOP", "GNOME");
    StubPrograms stubs(StubPrograms::Path::kStubsOnly);
    stubs.add("kcmshell6");
    for (std::uint32_t version : {2u, 1u}) {
        FakeShortcutPortalScript script;
        script.version = version;
        FakeShortcutPortal portal(bus_, script);
        open_system_shortcut_settings(ShortcutBackend::Portal);
        // Close is the last call of the sequence, so waiting for it means the whole exchange has
        // finished.
        ASSERT_TRUE(portal.wait_for_calls("Close", 1)) << "version " << version;
        const auto calls = portal.calls();
        ASSERT_EQ(calls.size(), 4u);
        EXPECT_EQ(calls[0].method, "Register");
        EXPECT_EQ(calls[1].method, "CreateSession");
        EXPECT_EQ(calls[2].method, "ConfigureShortcuts");
        // Arguments are printed as GVariant text. The parent window is an empty string and the
        // options an empty dictionary.
        EXPECT_EQ(calls[2].arguments[1], "''");
        EXPECT_EQ(calls[2].arguments[2], "@a{sv} {}");
        // The session argument prints as "objectpath '/path'". substr(12, size - 13) drops the 12
        // characters "objectpath '" and the closing quote, so Close must hit exactly that session
        // path.
        EXPECT_EQ(calls[3].object_path,
                  calls[2].arguments[0].substr(12, calls[2].arguments[0].size() - 13));
        EXPECT_TRUE(portal.open_sessions().empty());
    }
    // Checked once after both portal versions have run.
    EXPECT_TRUE(stubs.calls().empty()) << "no KDE program off KDE";
}

}  // namespace
}  // namespace vindara
