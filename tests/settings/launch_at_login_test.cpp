/*
 * Tests the autostart login-item support: writing, hiding and deleting the per-user desktop entry,
 * reading its state, finding the config folder from the environment, spotting sandboxes, and
 * turning a program path into a desktop Exec value. Most tests run inside a temporary home and
 * pass the config folder and a system entry path explicitly. The last test hands the written file
 * to GLib's desktop entry loader and launches it, to check that a program at an awkward path
 * really starts.
 */
#include "settings/launch_at_login.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "settings/settings_cases.h"
#include "support/main_loop.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "utilities/glib_ptr.h"
#include "utilities/l10n.h"

namespace vindara {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary home; entry is derived from config by the same function the
// code under test uses, so comparisons follow whatever path it computes.
class LaunchAtLoginTest : public ::testing::Test {
  protected:
    fs::path config() const { return home_.config_home(); }
    fs::path entry() const { return user_autostart_path(config()); }
    // The system entry sits under the temporary root and exists only once a test writes it, so by
    // default there is no system-wide entry.
    fs::path system_entry() const { return home_.root() / "etc-xdg-autostart" / "entry.desktop"; }

    testing::TempHome home_;
};

TEST_F(LaunchAtLoginTest, EnablingWritesTheSevenLinesIntoNewFolders) {
    // Removing the config folder first shows that enabling creates the missing autostart folder
    // along with its parents.
    fs::remove_all(config());
    ASSERT_TRUE(update_login_item_file(config(), system_entry(), true, "/usr/bin/vindara"));
    // The file name comes from the application id, not from the executable path passed in.
    EXPECT_EQ(entry(), config() / "autostart" / "dev.tormel.vindara.desktop");
    EXPECT_EQ(read_text(entry()),
              "[Desktop Entry]\nType=Application\nName=Vindara\nExec=/usr/bin/vindara\n"
              "Icon=dev.tormel.vindara\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
    EXPECT_EQ(login_item_state(entry(), system_entry()), LoginItemState::Enabled);
    // Written whole through a temporary sibling, which does not stay behind.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(config() / "autostart"), fs::directory_iterator()), 1);
}

TEST_F(LaunchAtLoginTest, DisablingHidesASystemEntryOrDeletesTheUserOne) {
    // Without a system entry: the user entry goes, and a second disable
    // (nothing left to delete) still succeeds.
    ASSERT_TRUE(update_login_item_file(config(), system_entry(), true, "/usr/bin/vindara"));
    ASSERT_TRUE(update_login_item_file(config(), system_entry(), false, "/usr/bin/vindara"));
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_TRUE(update_login_item_file(config(), system_entry(), false, "/usr/bin/vindara"));
    EXPECT_FALSE(fs::exists(entry()));
    // With neither a user nor a system file present, the state is Disabled.
    EXPECT_EQ(login_item_state(entry(), system_entry()), LoginItemState::Disabled);

    // A system-wide entry starts the agent for everyone until a user entry
    // hides it.
    write_text(system_entry(), "[Desktop Entry]\nExec=vindara\n");
    // A system entry with no user entry counts as Enabled, so disabling must write a user entry
    // ending in Hidden=true rather than delete anything.
    EXPECT_EQ(login_item_state(entry(), system_entry()), LoginItemState::Enabled);
    ASSERT_TRUE(update_login_item_file(config(), system_entry(), false, "/usr/bin/vindara"));
    std::string text = read_text(entry());
    EXPECT_TRUE(text.ends_with("\nTerminal=false\nHidden=true\n")) << text;
    EXPECT_EQ(login_item_state(entry(), system_entry()), LoginItemState::Disabled);
}

// The cases show that each line is trimmed and key and value are compared ignoring case, but
// spaces around "=" are kept, so "Hidden = true" does not match. CRLF endings and a last line
// without a newline still count, and an empty file is Enabled.
TEST_F(LaunchAtLoginTest, StateReadsTrimmedLinesInAnyCase) {
    struct Case {
        const char* text;
        LoginItemState state;
    } cases[] = {
        {"[Desktop Entry]\n  HIDDEN=TRUE  \n", LoginItemState::Disabled},
        {"[Desktop Entry]\nHidden = true\n", LoginItemState::Enabled},
        {"[Desktop Entry]\r\nX-GNOME-Autostart-enabled=false\r\n", LoginItemState::Disabled},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", LoginItemState::Enabled},
        {"Hidden=true", LoginItemState::Disabled},
        {"", LoginItemState::Enabled},
        // Not text: the file's presence decides.
        {"Hidden=true\n\xff\xfe", LoginItemState::Enabled},
    };
    for (const Case& c : cases) {
        write_text(entry(), c.text);
        EXPECT_EQ(login_item_state(entry(), system_entry()), c.state) << c.text;
    }
}

TEST_F(LaunchAtLoginTest, ConfigFolderFromXdgConfigHomeElseHome) {
    testing::ScopedEnv env;
    env.set("XDG_CONFIG_HOME", "/xdg/config");
    EXPECT_EQ(login_config_dir(), fs::path("/xdg/config"));
    // An empty XDG_CONFIG_HOME is treated like an unset one, falling back to HOME plus .config.
    env.set("XDG_CONFIG_HOME", "");
    env.set("HOME", "/home/h");
    EXPECT_EQ(login_config_dir(), fs::path("/home/h/.config"));
    env.unset("XDG_CONFIG_HOME");
    EXPECT_EQ(user_autostart_path(*login_config_dir()),
              fs::path("/home/h/.config/autostart/dev.tormel.vindara.desktop"));
    env.unset("HOME");
    // With both variables unset no folder is found, so changing is reported as impossible even
    // with no sandbox files, and enabling fails with the bare localized message.
    EXPECT_EQ(login_config_dir(), std::nullopt);
    EXPECT_FALSE(can_change_launch_at_login(SandboxFiles{"/nonexistent", "/nonexistent"}));
    auto result = set_launch_at_login(true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), tr("error.loginItem"));
}

// The first entry is written before the loop, so the one case with no sandbox reports the real
// state, Enabled.
TEST_F(LaunchAtLoginTest, SandboxesMakeItUnavailableWhateverTheEntries) {
    ASSERT_TRUE(update_login_item_file(config(), system_entry(), true, "/usr/bin/vindara"));
    fs::path cgroup = home_.root() / "cgroup";
    fs::path no_flatpak = home_.root() / "no-flatpak-info";
    struct Case {
        const char* cgroup;
        bool flatpak;
        LoginItemState state;
    } cases[] = {
        // cgroup v2, the only line on current hosts.
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
         "snap.vindara.vindara-2f3c.scope\n",
         false, LoginItemState::Unavailable},
        // cgroup v1 with the freezer hierarchy.
        {"12:freezer:/snap.vindara\n11:cpu:/\n", false, LoginItemState::Unavailable},
        {"0::/user.slice/user-1000.slice/session-2.scope\n", true, LoginItemState::Unavailable},
        {"0::/user.slice/user-1000.slice/session-2.scope\n", false, LoginItemState::Enabled},
    };
    for (const Case& c : cases) {
        write_text(cgroup, c.cgroup);
        // Only the flatpak file's existence matters, so reusing the cgroup file stands for a
        // present one.
        fs::path flatpak = c.flatpak ? cgroup : no_flatpak;
        SandboxFiles sandbox{flatpak, cgroup};
        EXPECT_EQ(is_launch_at_login_enabled(sandbox), c.state) << c.cgroup;
        EXPECT_EQ(can_change_launch_at_login(sandbox), c.state != LoginItemState::Unavailable)
            << c.cgroup;
    }
}

// A plain file named autostart makes folder creation fail; the error is the localized message with
// a detail in parentheses, and the blocking file is left untouched.
TEST_F(LaunchAtLoginTest, AFileWhereTheFolderShouldBeIsAnError) {
    write_text(config() / "autostart", "not a folder");
    auto result = update_login_item_file(config(), system_entry(), true, "/usr/bin/vindara");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(tr("error.loginItem") + " (")) << result.error();
    EXPECT_TRUE(result.error().ends_with(")"));
    EXPECT_EQ(read_text(config() / "autostart"), "not a folder");
}

TEST(LoginItemExecutable, ARemovedExecutableIsNamedByItsPath) {
    // Only a trailing " (deleted)" is stripped; the same text inside a path stays, and with no
    // path the bare program name is used.
    EXPECT_EQ(login_item_executable(fs::path("/usr/bin/vindara (deleted)")), "/usr/bin/vindara");
    EXPECT_EQ(login_item_executable(fs::path("/opt/v (deleted) x/vindara")),
              "/opt/v (deleted) x/vindara");
    EXPECT_EQ(login_item_executable(std::nullopt), "vindara");
}

TEST(DesktopExecValue, QuotesEscapesAndRefuses) {
    struct Case {
        std::string program;
        std::optional<std::string> exec;
    } cases[] = {
        {"/usr/bin/vindara", "/usr/bin/vindara"},
        {"/opt/My Apps/vindara", "\"/opt/My Apps/vindara\""},
        {"/opt/a\"b/vindara", "\"/opt/a\\\\\"b/vindara\""},
        {"/opt/$HOME/vindara", "\"/opt/\\\\$HOME/vindara\""},
        {"/opt/a`b`/vindara", "\"/opt/a\\\\`b\\\\`/vindara\""},
        {"/opt/a\\b/vindara", "\"/opt/a\\\\\\\\b/vindara\""},
        {"/opt/100%/vindara", "/opt/100%%/vindara"},
        {"/opt/a\nb/vindara", std::nullopt},
        {"/opt/a\tb/vindara", std::nullopt},
        {"/opt/\x7f/vindara", std::nullopt},
        {"/opt/\xff/vindara", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(desktop_exec_value(c.program), c.exec) << c.program;
}

TEST_F(LaunchAtLoginTest, AControlCharacterInThePathWritesNothing) {
    // A newline in the Exec value would end its line in the file, so the path is refused before
    // anything is written, with no detail appended.
    auto result = update_login_item_file(config(), system_entry(), true, "/opt/a\nb/vindara");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), tr("error.loginItem"));
    EXPECT_FALSE(fs::exists(entry()));
}

// The entry is read by a desktop's own parser: GLib's desktop entry loader
// must find the program and start exactly it, whatever its path holds. (GLib
// looks the program up before it reads "%%" as "%", so a path with "%" is
// left to the value table above.)
TEST_F(LaunchAtLoginTest, TheDesktopStartsTheProgramAtAnAwkwardPath) {
    // The folder name packs spaces, both quote kinds, dollar, backtick, backslash and shell
    // operators, and the file name adds its own space.
    fs::path folder = home_.root() / "My Apps \"q\" $HOME `x` \\b ; (v) 'a' <&|>";
    fs::path program = folder / "vin dara";
    fs::path marker = home_.root() / "started";
    // The script records $0, the path it was started by, so the marker shows exactly which program
    // ran.
    write_text(program, "#!/bin/sh\nprintf '%s\\n' \"$0\" > '" + marker.string() + "'\n");
    // Setting owner_all replaces the mode, which makes the script executable.
    fs::permissions(program, fs::perms::owner_all);

    ASSERT_TRUE(update_login_item_file(config(), system_entry(), true, program.string()));
    auto info =
        GObjectPtr<GDesktopAppInfo>::adopt(g_desktop_app_info_new_from_filename(entry().c_str()));
    ASSERT_TRUE(info) << read_text(entry());
    GErrorHolder error;
    ASSERT_TRUE(g_app_info_launch(G_APP_INFO(info.get()), nullptr, nullptr, error.out()))
        << error.message();
    // Launching returns before the child finishes, so the main loop runs until the marker ends in
    // a newline, meaning printf has written all of it.
    ASSERT_TRUE(testing::run_main_loop_until(
        [&] { return fs::exists(marker) && read_text(marker).ends_with("\n"); }));
    EXPECT_EQ(read_text(marker), program.string() + "\n");
}

}  // namespace
}  // namespace vindara
