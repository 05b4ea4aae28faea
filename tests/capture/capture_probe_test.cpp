/*
 * These tests exercise the capture-permission probe. decide_capture_permission judges a
 * SessionEnvironment holding the Wayland display, X display, bus address and PATH, with a callback
 * consulted about KWin. detect_window_helper and find_executable_in_path search PATH for the
 * window helper programs, and a fixture builds scratch folders so each search sees a known set of
 * files. The last tests set the real process environment and call the entry points and the
 * onboarding probe, which read it on each call.
 */
#include "capture/capture_probe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/scoped_env.h"
#include "support/stub_programs.h"
#include "support/temp_home.h"
#include "support/test_bus.h"

namespace vindara {
namespace {

namespace fs = std::filesystem;

// Folders on a scratch PATH, each holding (or not) the helper programs.
class ProbeFolders : public ::testing::Test {
  protected:
    // Folder layout: "wlr", "kdo" and "qdb" each hold one helper and "all" holds all three. "dirs"
    // has a folder named wlrctl, "links" has a symlink to kdotool plus a dangling one, and "cwd"
    // serves as the current folder. The working folder is saved because the tests change it.
    void SetUp() override {
        for (const char* name : {"empty", "wlr", "kdo", "qdb", "all", "dirs", "links", "cwd"}) {
            fs::create_directories(folder(name));
        }
        touch(folder("wlr") / "wlrctl");
        touch(folder("kdo") / "kdotool");
        touch(folder("qdb") / "qdbus");
        for (const char* helper : {"wlrctl", "kdotool", "qdbus"}) touch(folder("all") / helper);
        fs::create_directories(folder("dirs") / "wlrctl");  // a folder does not count
        fs::create_symlink(folder("kdo") / "kdotool", folder("links") / "kdotool");
        fs::create_symlink(folder("missing") / "wlrctl", folder("links") / "wlrctl");  // dangling
        touch(folder("cwd") / "wlrctl");
        previous_ = fs::current_path();
    }
    // The working folder is process-wide, so it is restored here to keep other tests unaffected.
    void TearDown() override { fs::current_path(previous_); }

    fs::path folder(const std::string& name) const { return home_.root() / "bin" / name; }
    // The folder paths are joined with ':'. An empty name adds an empty component, which the PATH
    // search reads as the current folder.
    std::string path_of(std::initializer_list<const char*> names) const {
        std::string value;
        bool first = true;
        for (const char* name : names) {
            if (!first) value += ':';
            first = false;
            if (*name != '\0') value += folder(name).string();
        }
        return value;
    }
    // The written file has no execute permission set; the search is expected to count it anyway.
    static void touch(const fs::path& file) { std::ofstream(file) << "#!/bin/sh\n"; }

    testing::TempHome home_;
    fs::path previous_;
};

TEST_F(ProbeFolders, DecidesFromTheSessionAlone) {
    struct Case {
        const char* label;
        std::optional<std::string> wayland, display, bus;
        std::optional<std::string> path;
        bool window_mode;
        bool kwin;
        CapturePermissionState expected;
    };
    const std::string helpers = path_of({"wlr"});
    const std::string none = path_of({"empty", "dirs"});
    // An absent display means NoSession, and KWin is not consulted. An X display without a Wayland
    // one is always Ready. A Wayland display, even an empty one, wins over DISPLAY. On Wayland,
    // KWin or a bus (even empty) gives Ready outside window mode. Window mode needs a helper:
    // Denied with one, WindowPickerUnavailable without.
    const Case cases[] = {
        {"nothing set", {}, {}, {}, helpers, false, false, CapturePermissionState::NoSession},
        {"nothing set, window", {}, {}, {}, helpers, true, true, CapturePermissionState::NoSession},
        {"x11", {}, ":0", {}, none, false, false, CapturePermissionState::Ready},
        {"x11 window, no helper", {}, ":0", {}, none, true, false, CapturePermissionState::Ready},
        {"empty WAYLAND_DISPLAY is wayland",
         "",
         ":0",
         {},
         none,
         false,
         false,
         CapturePermissionState::Unsupported},
        {"wayland kwin", "wayland-0", {}, {}, none, false, true, CapturePermissionState::Ready},
        {"wayland kwin window",
         "wayland-0",
         {},
         {},
         none,
         true,
         true,
         CapturePermissionState::Ready},
        {"wayland portal",
         "wayland-0",
         {},
         "unix:path=/bus",
         none,
         false,
         false,
         CapturePermissionState::Ready},
        {"wayland portal, empty bus",
         "wayland-0",
         {},
         "",
         none,
         false,
         false,
         CapturePermissionState::Ready},
        {"wayland no bus",
         "wayland-0",
         ":0",
         {},
         helpers,
         false,
         false,
         CapturePermissionState::Unsupported},
        {"wayland window with helper",
         "wayland-0",
         {},
         {},
         helpers,
         true,
         false,
         CapturePermissionState::Denied},
        {"wayland window with helper and bus",
         "wayland-0",
         {},
         "x",
         helpers,
         true,
         false,
         CapturePermissionState::Denied},
        {"wayland window without helper", "wayland-0", ":0", "x", none, true, false,
         CapturePermissionState::WindowPickerUnavailable},
        {"wayland window, no PATH",
         "wayland-0",
         {},
         "x",
         {},
         true,
         false,
         CapturePermissionState::WindowPickerUnavailable},
    };
    for (const auto& c : cases) {
        const SessionEnvironment environment{c.wayland, c.display, c.bus, c.path};
        // The callback counts its calls so the test can check KWin is never asked off Wayland.
        int kwin_asked = 0;
        const auto state = decide_capture_permission(
            environment, c.window_mode ? CaptureMode::Window : CaptureMode::Screen, [&] {
                ++kwin_asked;
                return c.kwin;
            });
        EXPECT_EQ(state, c.expected) << c.label;
        // The bus is only asked about KWin on Wayland.
        if (!c.wayland) {
            EXPECT_EQ(kwin_asked, 0) << c.label;
        }
    }
}

TEST_F(ProbeFolders, WindowHelperAndPathSearch) {
    struct Case {
        const char* label;
        std::optional<std::string> wayland, display;
        std::optional<std::string> path;
        std::optional<std::string> expected;
    };
    // Only a lone X display answers "x11" without searching. wlrctl is preferred wherever it sits
    // in PATH, and kdotool and qdbus both report "kwin". Folders and dangling links are skipped,
    // an absent PATH finds nothing, and an empty PATH means the current folder.
    const Case cases[] = {
        {"x11 needs no program", {}, ":0", path_of({"empty"}), "x11"},
        {"both displays search PATH", "w", ":0", path_of({"empty"}), std::nullopt},
        {"neither display searches PATH", {}, {}, path_of({"qdb"}), "kwin"},
        {"wlrctl", "w", {}, path_of({"wlr"}), "wlrctl"},
        {"kdotool", "w", {}, path_of({"kdo"}), "kwin"},
        {"qdbus", "w", {}, path_of({"qdb"}), "kwin"},
        {"wlrctl wins when all are there", "w", {}, path_of({"all"}), "wlrctl"},
        {"wlrctl wins from a later folder", "w", {}, path_of({"qdb", "wlr"}), "wlrctl"},
        {"a folder named like a helper is passed over", "w", {}, path_of({"dirs"}), std::nullopt},
        {"symlinks are followed; dangling ones skipped", "w", {}, path_of({"links"}), "kwin"},
        {"no PATH", "w", {}, std::nullopt, std::nullopt},
        {"empty PATH looks in the current folder", "w", {}, "", "wlrctl"},
        {"empty component is the current folder", "w", {}, path_of({"empty", "", "qdb"}), "wlrctl"},
        {"trailing colon", "w", {}, path_of({"qdb", ""}), "wlrctl"},
    };
    // The "cwd" folder holds wlrctl, so any empty PATH component finds it there.
    fs::current_path(folder("cwd"));
    for (const auto& c : cases) {
        const SessionEnvironment environment{c.wayland, c.display, {}, c.path};
        EXPECT_EQ(detect_window_helper(environment), c.expected) << c.label;
    }
}

TEST_F(ProbeFolders, PathSearchReturnsTheJoinedCandidate) {
    // The PATH is: a folder with nothing in it, then the current folder, then the wlr folder.
    const std::string path = path_of({"empty", "", "wlr"});
    fs::current_path(folder("empty"));
    // Nothing in the current folder: the second real folder answers.
    EXPECT_EQ(find_executable_in_path("wlrctl", path), folder("wlr") / "wlrctl");
    fs::current_path(folder("cwd"));
    // A hit in the current folder is returned as the bare name, not joined to an absolute folder.
    EXPECT_EQ(find_executable_in_path("wlrctl", path), fs::path("wlrctl"));

    // A file without execute permission still counts.
    fs::permissions(folder("wlr") / "wlrctl", fs::perms::owner_read);
    EXPECT_EQ(find_executable_in_path("wlrctl", folder("wlr").string()), folder("wlr") / "wlrctl");
    EXPECT_EQ(find_executable_in_path("wlrctl", std::nullopt), std::nullopt);
}

// Portal capture needs a Wayland display and a bus address to be present; an empty address still
// counts.
TEST(PortalCapture, NeedsWaylandAndABus) {
    EXPECT_TRUE(portal_capture_possible({"w", {}, "", {}}));
    EXPECT_FALSE(portal_capture_possible({"w", {}, {}, {}}));
    EXPECT_FALSE(portal_capture_possible({{}, ":0", "bus", {}}));
}

// The entry points read the process environment afresh on every call.
TEST(CaptureProbe, ReadsTheProcessEnvironmentEachTime) {
    testing::TempHome home;
    testing::ScopedEnv env;
    env.unset("WAYLAND_DISPLAY");
    env.unset("DISPLAY");
    EXPECT_EQ(probe_capture_permission(CaptureMode::Screen), CapturePermissionState::NoSession);
    // An empty DISPLAY still counts as an X session, which is why Window is Ready and the helper
    // is "x11".
    env.set("DISPLAY", "");
    EXPECT_EQ(probe_capture_permission(CaptureMode::Window), CapturePermissionState::Ready);
    EXPECT_EQ(detect_window_helper(), "x11");
    // KWin is not there, so a Wayland window capture needs a helper program.
    env.set("WAYLAND_DISPLAY", "wayland-test");
    // PATH points at the temporary home's root, which holds none of the helper programs.
    env.set("PATH", home.root().string());
    EXPECT_EQ(probe_capture_permission(CaptureMode::Window),
              CapturePermissionState::WindowPickerUnavailable);
    env.unset("DBUS_SESSION_BUS_ADDRESS");
    // Once the bus address is unset, nothing remains for a Wayland region capture, so it is
    // Unsupported.
    EXPECT_EQ(probe_capture_permission(CaptureMode::Region), CapturePermissionState::Unsupported);
}

// The probe the onboarding holds: ready where a region, screen or display
// capture can be attempted, and the way to the privacy settings.
TEST(CapturePermissionProbe, ReadyWhereAScreenCaptureCanBeAttemptedAndOpensTheSettings) {
    testing::TempHome home;
    testing::TestBus bus;  // no KWin on it
    const std::string address = bus.address();
    struct Case {
        const char* what;
        std::optional<std::string> wayland, display, bus;
        bool ready;
    };
    const Case cases[] = {
        {"X11", std::nullopt, ":0", std::nullopt, true},
        {"Wayland with a bus: the portal route", "wayland-test", std::nullopt, address, true},
        {"Wayland without a bus", "wayland-test", ":0", std::nullopt, false},
        {"no display at all", std::nullopt, std::nullopt, address, false},
    };
    // One probe is reused across cases, so each permission_is_ready call must read the environment
    // afresh.
    const std::shared_ptr<CapturePermissionProbe> probe = make_capture_permission_probe();
    for (const Case& c : cases) {
        // Each case gets its own ScopedEnv, so its settings are undone before the next case.
        testing::ScopedEnv env;
        auto put = [&env](const char* name, const std::optional<std::string>& value) {
            if (value)
                env.set(name, *value);
            else
                env.unset(name);
        };
        put("WAYLAND_DISPLAY", c.wayland);
        put("DISPLAY", c.display);
        put("DBUS_SESSION_BUS_ADDRESS", c.bus);
        EXPECT_EQ(probe->permission_is_ready(), c.ready) << c.what;
    }

    // Only the stubs are on PATH, so open_permission_settings reaches the recording xdg-open stub.
    // The test waits for exactly one call carrying the settings argument.
    testing::StubPrograms stubs(testing::StubPrograms::Path::kStubsOnly);
    stubs.add("xdg-open");
    probe->open_permission_settings();
    EXPECT_EQ(stubs.wait_for_calls(1),
              (std::vector<testing::StubCall>{{"xdg-open", {"settings://"}}}));
}

}  // namespace
}  // namespace vindara
