/*
 * Tests how the program detects a KDE session and the display backend, and how it picks a Breeze
 * GTK theme to match KDE's colours. The first group checks pure rule functions on given
 * environments and file text, each in a table whose labels are printed on failure.
 * apply_desktop_theme itself changes the process environment and touches GIO's bus state, so
 * run_bridge runs each of its cases in a forked child, builds the configuration files and theme
 * folders under a TempHome first, and reads the resulting GTK_THEME back through a pipe. The last
 * two tests use a ScopedEnv together with a TestBus, which can own the KWin name, and a real test
 * display, so the live checks are seen against a bus and a display.
 */
#include "utilities/desktop.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <gtk/gtk.h>

#include "support/fake_plasma_osd.h"
#include "support/fake_service.h"
#include "support/temp_home.h"
#include "support/test_bus.h"
#include "support/test_display.h"
#include "utilities/desktop_rules.h"

namespace vindara {
namespace {

// The cases show the rules: KDE_FULL_SESSION counts only as "true" in any letter case;
// KDE_SESSION_VERSION counts merely by being set; XDG_CURRENT_DESKTOP is split at colons and a
// whole part must be kde or plasma in any case; a variable whose value is not valid text is
// skipped without stopping the check of the other variables.
TEST(KdeSession, EnvironmentRules) {
    struct Case {
        const char* label;
        EnvironmentMap environment;
        bool kde;
    };
    const Case cases[] = {
        {"nothing set", {}, false},
        {"full session true", {{"KDE_FULL_SESSION", "true"}}, true},
        {"full session any case", {{"KDE_FULL_SESSION", "TrUe"}}, true},
        {"full session 1 is not enough", {{"KDE_FULL_SESSION", "1"}}, false},
        {"session version, even empty", {{"KDE_SESSION_VERSION", ""}}, true},
        {"ubuntu GNOME", {{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}}, false},
        {"KDE", {{"XDG_CURRENT_DESKTOP", "KDE"}}, true},
        {"kde among others", {{"XDG_CURRENT_DESKTOP", "KDE:wayland"}}, true},
        {"plasma in any case", {{"XDG_CURRENT_DESKTOP", "X-Test:PlAsMa"}}, true},
        {"a part merely containing kde", {{"XDG_CURRENT_DESKTOP", "KDEX:notplasma"}}, false},
        {"session desktop", {{"XDG_SESSION_DESKTOP", "plasma"}}, true},
        {"desktop session", {{"DESKTOP_SESSION", "kde"}}, true},
        {"desktop session with a suffix", {{"DESKTOP_SESSION", "plasmawayland"}}, false},
        {"invalid text is skipped", {{"XDG_CURRENT_DESKTOP", "KDE:\xff"}}, false},
        {"invalid text does not hide the next variable",
         {{"XDG_CURRENT_DESKTOP", "KDE\xff"}, {"DESKTOP_SESSION", "KDE"}},
         true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_kde_environment(c.environment), c.kde) << c.label;
}

// GDK_BACKEND decides first, even with no display, and in "x11,wayland" its first entry wins; an
// uppercase X11 is not taken, so with no display the result is None; when unset, only a Wayland or
// X11 display gives a backend.
TEST(DisplayBackendChoice, GdkBackendFirstThenTheDisplay) {
    struct Case {
        std::optional<std::string_view> gdk_backend;
        DisplayKind kind;
        DisplayBackend expected;
    };
    const Case cases[] = {
        {"x11", DisplayKind::Wayland, DisplayBackend::X11},
        {"wayland", DisplayKind::X11, DisplayBackend::Wayland},
        {"wayland", DisplayKind::NoDisplay, DisplayBackend::Wayland},
        {"x11,wayland", DisplayKind::X11, DisplayBackend::X11},
        {"X11", DisplayKind::NoDisplay, DisplayBackend::None},
        {std::nullopt, DisplayKind::Wayland, DisplayBackend::Wayland},
        {std::nullopt, DisplayKind::X11, DisplayBackend::X11},
        {std::nullopt, DisplayKind::Other, DisplayBackend::None},
        {std::nullopt, DisplayKind::NoDisplay, DisplayBackend::None},
    };
    for (const auto& c : cases)
        EXPECT_EQ(display_backend_for(c.gdk_backend, c.kind), c.expected)
            << c.gdk_backend.value_or("(unset)") << " " << int(c.kind);
}

// A theme is named only by a gtk-theme-name key at the start of a line, after optional blanks,
// with no space before or after the equals sign and a value that is not blank; a line starting
// with # does not count.
TEST(ThemeBridgeRules, SettingsIniNamesATheme) {
    struct Case {
        const char* contents;
        bool names_theme;
    };
    const Case cases[] = {
        {"[Settings]\ngtk-theme-name=Adwaita\n", true},
        {"  \tgtk-theme-name=Adwaita-dark\r\n", true},
        {"[Settings]\ngtk-application-prefer-dark-theme=1\ngtk-theme-name=Breeze", true},
        {"gtk-theme-name=\n", false},
        {"gtk-theme-name=   \r\n", false},
        {"gtk-theme-name = Adwaita\n", false},
        {"# gtk-theme-name=Adwaita\n", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(settings_ini_names_theme(c.contents), c.names_theme) << c.contents;
}

// A ColorScheme value containing "dark" in any case makes it dark; otherwise, inside a
// [Colors:Window] header line, the first BackgroundNormal with exactly three numbers decides by
// brightness, tokens that are not numbers are passed over, decimal and exponent forms are read,
// and a space before the equals sign hides the key.
TEST(ThemeBridgeRules, KdeglobalsDarkness) {
    struct Case {
        const char* contents;
        bool dark;
    };
    const Case cases[] = {
        {"[General]\nColorScheme=BreezeDark\n", true},
        {"  ColorScheme=MyDARKScheme\r\n", true},
        {"[General]\nColorScheme=BreezeLight\n", false},
        {"ColorScheme=\n", false},
        // Luminance about 37.6 and 239.9.
        {"[Colors:Window]\nBackgroundNormal=35,38,41\n", true},
        {"[Colors:Window]\nBackgroundNormal=239,240,241\n", false},
        {"  [Colors:Window]  \r\n  BackgroundNormal= 35 , 38 , x, 41 \r\n", true},
        // Only the window colours count.
        {"[Colors:View]\nBackgroundNormal=35,38,41\n", false},
        {"[Colors:Window]\n[General]\nBackgroundNormal=35,38,41\n", false},
        {"[Colors:Window][x]\nBackgroundNormal=35,38,41\n", false},
        // A line with another count of numbers is passed over...
        {"[Colors:Window]\nBackgroundNormal=239,240,241,255\nBackgroundNormal=20,20,20\n", true},
        // ...but the first triple decides, light or dark.
        {"[Colors:Window]\nBackgroundNormal=239,240,241\nBackgroundNormal=20,20,20\n", false},
        {"[Colors:Window]\nBackgroundNormal=+1.5e1,0.5,2\n", true},
        {"[Colors:Window]\nBackgroundNormal = 35,38,41\n", false},
        // A light scheme name does not stop the background from deciding.
        {"ColorScheme=Breeze\n[Colors:Window]\nBackgroundNormal=35,38,41", true},
    };
    for (const auto& c : cases) EXPECT_EQ(kdeglobals_says_dark(c.contents), c.dark) << c.contents;
}

// Going by the results, Breeze-Dark comes only when the first two flags are true; otherwise Breeze
// when the third is true; otherwise there is no choice.
TEST(ThemeBridgeRules, BreezeVariantByDarknessAndWhatIsInstalled) {
    EXPECT_EQ(choose_breeze_theme(true, true, true), "Breeze-Dark");
    EXPECT_EQ(choose_breeze_theme(true, false, true), "Breeze");
    EXPECT_EQ(choose_breeze_theme(false, true, true), "Breeze");
    EXPECT_EQ(choose_breeze_theme(false, true, false), std::nullopt);
    EXPECT_EQ(choose_breeze_theme(true, false, false), std::nullopt);
}

// XDG_CONFIG_HOME is taken exactly as given, even when empty; without it, HOME with /.config added
// is used; with neither, there is no folder.
TEST(ThemeBridgeRules, ConfigFolder) {
    EXPECT_EQ(user_config_dir({{"XDG_CONFIG_HOME", "/x/config"}, {"HOME", "/h"}}), "/x/config");
    EXPECT_EQ(user_config_dir({{"XDG_CONFIG_HOME", ""}, {"HOME", "/h"}}), "");
    EXPECT_EQ(user_config_dir({{"HOME", "/h"}}), "/h/.config");
    EXPECT_EQ(user_config_dir({}), std::nullopt);
}

// ---- apply_desktop_theme, each case in a child process ---------------------

void write_file(const std::filesystem::path& path, const std::string& contents) {
    // Parent folders are created first, since the fixture paths are several levels deep; the
    // temporary ofstream then writes the text and closes.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << contents;
}

// The defaults describe a KDE session with both Breeze themes installed, no configuration files
// and no GTK_THEME, where the bridge is expected to leave GTK_THEME unset.
struct BridgeCase {
    const char* label;
    const char* gtk_theme = nullptr;  // GTK_THEME before the bridge runs
    bool kde = true;
    bool config_under_home = false;  // XDG_CONFIG_HOME unset, HOME/.config used
    const char* settings_ini = nullptr;
    const char* kdeglobals = nullptr;
    const char* kdedefaults = nullptr;
    bool breeze_dark_installed = true;
    bool breeze_installed = true;
    const char* expected = nullptr;  // GTK_THEME afterwards; null for unset
};

// Runs the bridge in a fork so that the environment it changes, and GIO's
// process-wide bus state, stay with the child. Returns GTK_THEME afterwards.
std::optional<std::string> run_bridge(const BridgeCase& c) {
    testing::TempHome home;
    // Configuration goes either under HOME/.config, found only when XDG_CONFIG_HOME is unset, or
    // into a separate folder that the child names in XDG_CONFIG_HOME.
    const auto config =
        c.config_under_home ? home.home() / ".config" : home.root() / "fixture-config";
    if (c.settings_ini) write_file(config / "gtk-4.0" / "settings.ini", c.settings_ini);
    if (c.kdeglobals) write_file(config / "kdeglobals", c.kdeglobals);
    if (c.kdedefaults) write_file(config / "kdedefaults" / "kdeglobals", c.kdedefaults);
    const auto themes = home.root() / "themes";
    if (c.breeze_dark_installed) write_file(themes / "Breeze-Dark" / "gtk-4.0" / "gtk.css", "");
    if (c.breeze_installed) write_file(themes / "Breeze" / "gtk-4.0" / "gtk.css", "");
    // A theme folder without its style sheet is not an installed theme.
    std::filesystem::create_directories(themes / "Breeze-Dark" / "gtk-4.0");

    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    const pid_t child = fork();
    // The child gets a copy of the parent's memory and environment, so the variables are changed
    // here and never in the test process.
    if (child == 0) {
        close(fds[0]);
        // Every variable that the KDE and theme rules read is cleared, so the desktop that runs
        // the tests cannot change the result.
        for (const char* name : {"GTK_THEME", "KDE_FULL_SESSION", "KDE_SESSION_VERSION",
                                 "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION"})
            unsetenv(name);
        // No bus: the last rule of the KDE test answers no.
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vindara-test-bus", 1);
        if (c.gtk_theme) setenv("GTK_THEME", c.gtk_theme, 1);
        if (c.kde) setenv("XDG_CURRENT_DESKTOP", "KDE", 1);
        if (c.config_under_home)
            unsetenv("XDG_CONFIG_HOME");
        else
            setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        apply_desktop_theme(themes);
        const char* theme = getenv("GTK_THEME");
        // A leading equals sign tells an empty GTK_THEME apart from one that is unset: "" becomes
        // "=", while unset becomes the word unset.
        const std::string answer = theme ? std::string("=") + theme : "unset";
        (void)!write(fds[1], answer.data(), answer.size());
        // _exit ends the child without running exit handlers or static destructors in the copy of
        // the test process.
        _exit(0);
    }
    close(fds[1]);
    std::string answer;
    char buffer[256];
    // Reading stops at end of file, which comes once the child's write end is closed when it
    // exits.
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
    close(fds[0]);
    int status = 0;
    // The child is reaped so no zombie stays behind; its exit status is not checked.
    waitpid(child, &status, 0);
    if (answer == "unset") return std::nullopt;
    // The first character is the equals sign that the child added.
    return answer.substr(1);
}

// Each case follows one rule: a set GTK_THEME, even empty, is kept; outside KDE or when
// settings.ini names a theme nothing is set; otherwise KDE darkness, with kdedefaults able to make
// it dark, picks among the installed Breeze themes.
TEST(ThemeBridge, SetsBreezeToMatchKdeColoursOnlyWhenNoThemeWasChosen) {
    const char* dark_scheme = "[General]\nColorScheme=BreezeDark\n";
    const BridgeCase cases[] = {
        {.label = "light by default", .expected = "Breeze"},
        {.label = "a GTK_THEME already set stays", .gtk_theme = "Adwaita", .expected = "Adwaita"},
        {.label = "an empty GTK_THEME counts as set", .gtk_theme = "", .expected = ""},
        {.label = "not KDE", .kde = false, .kdeglobals = dark_scheme},
        {.label = "settings.ini names a theme",
         .settings_ini = "[Settings]\ngtk-theme-name=Adwaita\n",
         .kdeglobals = dark_scheme},
        {.label = "settings.ini with an empty theme name",
         .settings_ini = "[Settings]\ngtk-theme-name=\n",
         .kdeglobals = dark_scheme,
         .expected = "Breeze-Dark"},
        {.label = "settings.ini with spaces around =",
         .settings_ini = "gtk-theme-name = Adwaita\n",
         .expected = "Breeze"},
        {.label = "dark scheme", .kdeglobals = dark_scheme, .expected = "Breeze-Dark"},
        {.label = "dark window background",
         .kdeglobals = "[Colors:Window]\nBackgroundNormal=35,38,41\n",
         .expected = "Breeze-Dark"},
        {.label = "light window background",
         .kdeglobals = "[Colors:Window]\nBackgroundNormal=239,240,241\n",
         .expected = "Breeze"},
        {.label = "light kdeglobals, dark defaults",
         .kdeglobals = "[Colors:Window]\nBackgroundNormal=239,240,241\n",
         .kdedefaults = dark_scheme,
         .expected = "Breeze-Dark"},
        {.label = "dark with only light Breeze installed",
         .kdeglobals = dark_scheme,
         .breeze_dark_installed = false,
         .expected = "Breeze"},
        {.label = "no Breeze installed",
         .kdeglobals = dark_scheme,
         .breeze_dark_installed = false,
         .breeze_installed = false},
        {.label = "configuration under HOME",
         .config_under_home = true,
         .kdeglobals = dark_scheme,
         .expected = "Breeze-Dark"},
        {.label = "settings.ini under HOME",
         .config_under_home = true,
         .settings_ini = "gtk-theme-name=Adwaita\n",
         .kdeglobals = dark_scheme},
        {.label = "a kdeglobals that is not text is skipped",
         .kdeglobals = "ColorScheme=BreezeDark\xff\n",
         .expected = "Breeze"},
    };
    for (const auto& c : cases) {
        const auto result = run_bridge(c);
        // A null expected value means GTK_THEME must still be unset after the bridge.
        if (c.expected)
            EXPECT_EQ(result, std::optional<std::string>(c.expected)) << c.label;
        else
            EXPECT_EQ(result, std::nullopt) << c.label;
    }
}

}  // namespace
}  // namespace vindara

namespace vindara {
namespace {

// All five variables that the environment rule reads are unset through env, so only the bus can
// make the session count as KDE.
void clear_kde_environment(testing::ScopedEnv& env) {
    for (const char* name : {"KDE_FULL_SESSION", "KDE_SESSION_VERSION", "XDG_CURRENT_DESKTOP",
                             "XDG_SESSION_DESKTOP", "DESKTOP_SESSION"})
        env.unset(name);
}

// With no usable bus, and then a bus where nobody owns org.kde.KWin, the answer is no; once the
// name is owned it is yes, even with XDG_CURRENT_DESKTOP set to GNOME.
TEST(KdeSession, KwinOnTheSessionBusDecidesWhenTheEnvironmentDoesNot) {
    testing::ScopedEnv env;
    clear_kde_environment(env);
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vindara-test-bus");
    EXPECT_FALSE(is_kde_session());  // no bus at all

    testing::TestBus bus;
    EXPECT_FALSE(is_kde_session());
    {
        testing::BusNameOwner kwin(bus, "org.kde.KWin");
        EXPECT_TRUE(is_kde_session());
        env.set("XDG_CURRENT_DESKTOP", "GNOME");
        EXPECT_TRUE(is_kde_session());
    }
    // The owner's connection is gone, and the name with it.
    EXPECT_FALSE(is_kde_session());
}

// Before GTK starts, only GDK_BACKEND can give a backend; after GTK opens the X11 test display,
// X11 is found, and GDK_BACKEND still overrides it.
TEST(DisplayBackendDetection, FollowsGdkBackendThenTheOpenDisplay) {
    testing::ScopedEnv env;
    env.set("GDK_BACKEND", "wayland");
    EXPECT_EQ(detect_display_backend(), DisplayBackend::Wayland);
    env.unset("GDK_BACKEND");
    EXPECT_EQ(detect_display_backend(), DisplayBackend::None);

    testing::TestDisplay display;
    ASSERT_TRUE(gtk_init_check());
    // A second ScopedEnv is used after GTK started, so the GDK_BACKEND changes come after
    // initialisation.
    testing::ScopedEnv after_init;
    after_init.unset("GDK_BACKEND");
    EXPECT_EQ(detect_display_backend(), DisplayBackend::X11);
    after_init.set("GDK_BACKEND", "wayland");
    EXPECT_EQ(detect_display_backend(), DisplayBackend::Wayland);
}

}  // namespace
}  // namespace vindara
