#include "utilities/links.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "support/fake_service.h"
#include "support/main_loop.h"
#include "support/stub_programs.h"
#include "support/temp_home.h"
#include "support/test_bus.h"
#include "utilities/link_open.h"

namespace vindara {
namespace {

TEST(SafeLink, OnlyWebLinksToARealHost) {
    struct Case {
        const char* link;
        bool safe;
    };
    const Case cases[] = {
        {"https://example.org", true},
        {"https://example.org/path?q=1#top", true},
        {"HTTPS://Example.ORG/Path", true},
        {"http://LOCALHOST:8080/", true},
        {"http://localhost", true},
        {"http://127.0.0.1:3000/x", true},
        {"https://[2001:db8::1]:8443/", true},
        {"http://example.org/", false},
        {"http://localhost.example.org/", false},
        {"http://127.0.0.1.example.org/", false},
        // Credentials before the host: a browser goes to example.org.
        {"http://localhost:x@example.org/", false},
        {"http://localhost@example.org/", false},
        {"https://user:secret@example.org/", false},
        {"http://[::1]:8080/", false},
        {"http://[::1/", false},
        {"https://", false},
        {"https:///path", false},
        {"https:example.org", false},
        {"mailto:someone@example.org", false},
        {"file:///etc/passwd", false},
        {"ftp://example.org/", false},
        {"javascript://example.org/%0aalert(1)", false},
        {"https://exa mple.org/", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_safe_link(c.link), c.safe) << c.link;
}

TEST(FileManagerCommands, KdeOpenersFirstThenXdgOpen) {
    using Commands = std::vector<std::vector<std::string>>;
    EXPECT_EQ(file_manager_commands(false, "/home/u/Pictures/Vindara"),
              (Commands{{"xdg-open", "/home/u/Pictures/Vindara"}}));
    const std::string folder = "/home/u/My Pictures";
    EXPECT_EQ(file_manager_commands(true, folder), (Commands{
                                                       {"dolphin", folder},
                                                       {"kioclient6", "exec", folder},
                                                       {"kioclient5", "exec", folder},
                                                       {"kde-open6", folder},
                                                       {"kde-open5", folder},
                                                       {"xdg-open", folder},
                                                   }));
}

TEST(FileManagerCommands, ARelativeFolderIsMadeAbsoluteSoItCannotReadAsAnOption) {
    const auto commands = file_manager_commands(false, "-n");
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0][1], (std::filesystem::current_path() / "-n").string());
}

}  // namespace
}  // namespace vindara

namespace vindara {
namespace {

using testing::StubCall;
using testing::StubPrograms;

TEST(RevealInFileManager, StartsTheFirstOpenerThatExistsWithItsArguments) {
    struct Case {
        const char* label;
        bool kde;
        std::vector<std::string> installed;
        StubCall expected;
    };
    const std::string folder = "/home/u/Pictures/Vindara";
    const Case cases[] = {
        {"not KDE", false, {"dolphin", "xdg-open"}, {"xdg-open", {folder}}},
        {"KDE with dolphin", true, {"dolphin", "kioclient6", "xdg-open"}, {"dolphin", {folder}}},
        {"KDE without dolphin",
         true,
         {"kioclient6", "kioclient5", "xdg-open"},
         {"kioclient6", {"exec", folder}}},
        {"KDE with only kioclient5",
         true,
         {"kioclient5", "xdg-open"},
         {"kioclient5", {"exec", folder}}},
        {"KDE with only kde-open5", true, {"kde-open5", "xdg-open"}, {"kde-open5", {folder}}},
        {"KDE with none of its openers", true, {"xdg-open"}, {"xdg-open", {folder}}},
    };
    for (const auto& c : cases) {
        testing::ScopedEnv env;
        for (const char* name :
             {"KDE_FULL_SESSION", "KDE_SESSION_VERSION", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION"})
            env.unset(name);
        env.set("XDG_CURRENT_DESKTOP", c.kde ? "KDE" : "GNOME");
        env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vindara-test-bus");
        StubPrograms stubs(StubPrograms::Path::kStubsOnly);
        // A failing exit status does not matter: started is started.
        for (const auto& program : c.installed) stubs.add(program, 1);

        reveal_in_file_manager(folder);
        // The opener starts once the main loop has the KDE answer.
        ASSERT_TRUE(testing::run_main_loop_until([&] { return !stubs.calls().empty(); }))
            << c.label;
        const auto calls = stubs.wait_for_calls(1);
        EXPECT_EQ(calls, std::vector<StubCall>{c.expected}) << c.label;
        // The opener was handed to init: nothing is left for us to reap.
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << c.label;
        EXPECT_EQ(errno, ECHILD) << c.label;
    }
}

TEST(RevealInFileManager, KwinOnTheSessionBusMakesItKde) {
    testing::ScopedEnv env;
    for (const char* name : {"KDE_FULL_SESSION", "KDE_SESSION_VERSION", "XDG_CURRENT_DESKTOP",
                             "XDG_SESSION_DESKTOP", "DESKTOP_SESSION"})
        env.unset(name);
    testing::TestBus bus;
    testing::BusNameOwner kwin(bus, "org.kde.KWin");
    StubPrograms stubs(StubPrograms::Path::kStubsOnly);
    stubs.add("dolphin");
    stubs.add("xdg-open");

    reveal_in_file_manager("/home/u/Pictures");
    ASSERT_TRUE(testing::run_main_loop_until([&] { return !stubs.calls().empty(); }));
    EXPECT_EQ(stubs.wait_for_calls(1), (std::vector<StubCall>{{"dolphin", {"/home/u/Pictures"}}}));
}

TEST(RevealInFileManager, NothingToStartIsNoError) {
    testing::ScopedEnv env;
    env.set("XDG_CURRENT_DESKTOP", "KDE");
    StubPrograms stubs(StubPrograms::Path::kStubsOnly);
    for (bool kde : {true, false}) EXPECT_FALSE(start_file_manager(kde, "/tmp")) << kde;
    EXPECT_TRUE(stubs.calls().empty());
}

// A browser registered the way desktops do it: a desktop entry that handles
// https links, named as the default in mimeapps.list.
class OpenLink : public ::testing::Test {
  protected:
    void SetUp() override {
        stubs_.add("stub-browser");
        const auto applications = home_.data_home() / "applications";
        std::filesystem::create_directories(applications);
        std::ofstream(applications / "stub-browser.desktop")
            << "[Desktop Entry]\nType=Application\nName=Stub Browser\n"
               "Exec=stub-browser %u\n"
               "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
        std::ofstream(home_.config_home() / "mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/http=stub-browser.desktop\n"
               "x-scheme-handler/https=stub-browser.desktop\n";
        // Only our entry: nothing installed on the machine answers.
        env_.set("XDG_DATA_DIRS", (home_.root() / "no-system-data").string());
        env_.set("XDG_CONFIG_DIRS", (home_.root() / "no-system-config").string());
        env_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vindara-test-bus");
    }

    testing::TempHome home_;
    testing::ScopedEnv env_;
    StubPrograms stubs_;
};

TEST_F(OpenLink, OnlySafeLinksReachTheBrowser) {
    for (const char* unsafe : {"http://example.org/", "http://localhost:x@example.org/",
                               "file:///etc/passwd", "mailto:someone@example.org"})
        open_link(unsafe);
    open_link("https://example.org/help");
    ASSERT_TRUE(testing::run_main_loop_until([&] { return !stubs_.calls().empty(); }));
    // Give any launch that should not have happened the time to show up.
    testing::run_main_loop_for(std::chrono::milliseconds(300));
    EXPECT_EQ(stubs_.calls(),
              (std::vector<StubCall>{{"stub-browser", {"https://example.org/help"}}}));
}

}  // namespace
}  // namespace vindara
