// `make run`'s entry, scripts/run-agent: on a KDE Wayland session it lets
// KWin answer the built binary through a user desktop entry of its own for as
// long as the agent runs; elsewhere it writes nothing.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_kwin.h"
#include "support/process.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/test_bus.h"
#include "support/test_display.h"

namespace vindara::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Both paths are fixed at build time from the source and binary folders, so the tests run the
// script from the source tree and the freshly built agent, not installed copies.
const std::string kRunAgent = VINDARA_SOURCE_DIR "/scripts/run-agent";
const std::string kAgent = VINDARA_BINARY_DIR "/src/main/vindara";

// A file that cannot be opened reads as an empty string, so a missing "seen" file fails the
// comparisons below rather than throwing.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The entries in the user's applications folder, by file name.
std::vector<std::string> entries_in(const fs::path& folder) {
    // The error_code overload makes a folder that does not exist yet give an empty list instead of
    // throwing, which the polling in TheEntryGoesWhenRunAgentIsStopped relies on before run-agent
    // has created the folder.
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    return names;
}

// A stand-in agent that shows what the applications folder held while it ran.
fs::path write_listing_agent(const fs::path& folder, const fs::path& applications) {
    // The script copies every .desktop file in the folder into "seen" while it runs, which is the
    // only way to see run-agent's entry, since that entry is gone by the time run_program returns.
    // Exit status 7 is unusual enough to show that run-agent passes on the agent's own status;
    // owner_all makes the script executable.
    const fs::path program = folder / "listing-agent";
    std::ofstream(program) << "#!/bin/sh\n"
                           << "cat '" << applications.string() << "'/*.desktop > '"
                           << (folder / "seen").string() << "' 2>/dev/null\n"
                           << "exit 7\n";
    fs::permissions(program, fs::perms::owner_all);
    return program;
}

TEST(RunAgent, OnlyAKdeWaylandSessionGetsAnEntryWhileTheAgentRuns) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> environment;
        bool entry;
    };
    // Three different ways of naming a KDE session on Wayland each get an entry; another desktop
    // on Wayland and KDE on X11 do not.
    const Case cases[] = {
        {"KDE on Wayland",
         {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "KDE"}},
         true},
        {"Plasma named by the session",
         {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_SESSION_DESKTOP", "plasmawayland:Plasma"}},
         true},
        {"KDE_FULL_SESSION",
         {{"WAYLAND_DISPLAY", "wayland-0"}, {"KDE_FULL_SESSION", "true"}},
         true},
        {"GNOME on Wayland",
         {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "GNOME"}},
         false},
        {"KDE on X11", {{"DISPLAY", ":5"}, {"XDG_CURRENT_DESKTOP", "KDE"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempHome home;
        ScopedEnv env;
        // Every session variable is cleared first, so that only the case's own variables decide,
        // and the variables of the machine running the tests cannot leak into a case.
        for (const char* name :
             {"WAYLAND_DISPLAY", "DISPLAY", "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP",
              "DESKTOP_SESSION", "KDE_FULL_SESSION", "KDE_SESSION_VERSION"})
            env.unset(name);
        for (const auto& [name, value] : c.environment) env.set(name, value);
        const fs::path applications = home.data_home() / "applications";
        // The installed agent's own entry is never touched.
        fs::create_directories(applications);
        // The pre-written entry stands for an installed agent; each case checks that it is neither
        // changed nor removed.
        const std::string installed = "[Desktop Entry]\nExec=/usr/local/bin/vindara\n";
        std::ofstream(applications / "dev.tormel.vindara.desktop") << installed;
        const fs::path agent = write_listing_agent(home.root(), applications);

        auto run = run_program({kRunAgent, agent.string()}, 60s);
        ASSERT_TRUE(run.has_value());
        // The agent's own exit status comes back.
        EXPECT_EQ(run->exit_status, 7) << run->output;
        // The expected Exec line is the agent's canonical path, with a newline on each side so
        // that only a whole line matches.
        const std::string seen = read_file(home.root() / "seen");
        const std::string exec = "\nExec=" + fs::canonical(agent).string() + "\n";
        if (c.entry) {
            EXPECT_NE(seen.find(exec), std::string::npos) << seen;
            EXPECT_NE(seen.find("\nX-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n"),
                      std::string::npos)
                << seen;
        } else {
            // With no entry written, "seen" holds exactly the installed entry and nothing else.
            EXPECT_EQ(seen, installed);
        }
        // Gone with the agent; the installed entry stays as it was.
        EXPECT_EQ(entries_in(applications), std::vector<std::string>{"dev.tormel.vindara.desktop"});
        EXPECT_EQ(read_file(applications / "dev.tormel.vindara.desktop"), installed);
    }
}

TEST(RunAgent, TheEntryGoesWhenRunAgentIsStopped) {
    // No installed entry is written here, so one file in the folder means run-agent's own entry is
    // present.
    TempHome home;
    ScopedEnv env;
    env.set("WAYLAND_DISPLAY", "wayland-0");
    env.set("XDG_CURRENT_DESKTOP", "KDE");
    const fs::path applications = home.data_home() / "applications";
    const fs::path agent = home.root() / "waiting-agent";
    // The agent sleeps long enough to outlive the wait below, so the entry can only go because
    // run-agent was stopped.
    std::ofstream(agent) << "#!/bin/sh\nexec sleep 60\n";
    fs::permissions(agent, fs::perms::owner_all);

    auto run = ChildProcess::start({kRunAgent, agent.string()});
    ASSERT_TRUE(run.has_value()) << run.error().message;
    ASSERT_TRUE(wait_until(30s, [&] { return entries_in(applications).size() == 1; }));
    run->stop(10s);
    EXPECT_TRUE(entries_in(applications).empty());
}

// The built agent through run-agent is let in by the same check KWin makes;
// run directly it is refused.
TEST(RunAgent, KwinAnswersTheBuiltAgentItStarts) {
    // The fake KWin answers CaptureWorkspace with an 8x8 image whose 8*8*4 bytes are all 0xff, and
    // it records for each call whether the caller was authorised.
    TestDisplay display(640, 480);
    TestBus bus;
    TempHome home;
    FakeKwin kwin(bus);
    std::vector<std::uint8_t> pixels(8 * 8 * 4, 0xff);
    kwin.set_answer("CaptureWorkspace",
                    {.results = FakeKwin::raw_results(8, 8, 32, 5), .bytes = pixels});
    ScopedEnv env;
    // Together with XDG_CURRENT_DESKTOP=KDE, this is the KDE-on-Wayland environment that makes
    // run-agent write its entry, as in the first test.
    env.set("WAYLAND_DISPLAY", "vindara-test-no-wayland");
    env.set("XDG_CURRENT_DESKTOP", "KDE");

    auto direct = run_program({kAgent, "--self-test", "--capture"}, 90s);
    ASSERT_TRUE(direct.has_value());
    // A count of exactly 1, and of 2 after the second run, shows that each run made a single
    // capture call.
    ASSERT_EQ(kwin.calls().size(), 1u);
    EXPECT_FALSE(kwin.calls()[0].authorised);
    EXPECT_EQ(direct->exit_status, 1) << direct->output;

    auto through = run_program({kRunAgent, kAgent, "--self-test", "--capture"}, 90s);
    ASSERT_TRUE(through.has_value());
    ASSERT_EQ(kwin.calls().size(), 2u);
    EXPECT_TRUE(kwin.calls()[1].authorised);
    EXPECT_NE(through->output.find("self-test: capture Screen returned 8x8"), std::string::npos)
        << through->output;
    EXPECT_EQ(through->exit_status, 0) << through->output;
    // The entry run-agent wrote is removed again once the agent has exited.
    EXPECT_TRUE(entries_in(home.data_home() / "applications").empty());
}

}  // namespace
}  // namespace vindara::testing
