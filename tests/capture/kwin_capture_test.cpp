/*
 * Tests capture through KWin's ScreenShot2 interface end to end, against a private test bus where
 * a fake KWin answers with a reply dictionary and pixel bytes written into a passed descriptor.
 * The cases cover route choice from the session environment, and writing before or after the
 * reply. They also check that every failure maps to a KwinCaptureError with no descriptor left
 * open, that a capture ends at its deadline, and that a program started during the call cannot
 * hold the pipe. Further tests cover desktop-entry authorisation, how many times the availability
 * probe contacts the bus, and how the session bus address is worked out.
 */
#include "capture/kwin_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include "capture/capture_backend.h"
#include "support/fake_kwin.h"
#include "support/open_descriptors.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/test_bus.h"

// POSIX leaves environ undeclared, so it is declared here to hand the test's environment to
// posix_spawnp.
extern char** environ;

namespace vindara {
namespace {

using testing::DescriptorSnapshot;
using testing::FakeKwin;
using testing::FakeKwinAnswer;
using ::testing::IsEmpty;
using testing::ScopedEnv;
using testing::TestBus;

// A temporary data folder with the desktop entry that lets this program call
// ScreenShot2, as the agent's installed entry does for the agent.
struct AuthorisedCaller {
    AuthorisedCaller() {
        // Members are built before the constructor body runs, so home already exists here. The
        // entry's exec line names this test binary, which is the program the fake checks callers
        // against.
        testing::write_desktop_entry(home.data_home(), "vindara-tests",
                                     testing::this_program_exec_line());
    }
    testing::TempHome home;
};

// The serial of a fresh connection's unique name (":1.N"): two probes in a
// row differ by one exactly when nobody else connected in between.
unsigned connection_serial(const TestBus& bus) {
    // Each call opens a new connection. The bus gives it the next serial, which is what makes two
    // probes comparable.
    auto connection = bus.connect();
    EXPECT_TRUE(connection);
    const std::string name = g_dbus_connection_get_unique_name(connection->get());
    // Closing at once keeps the probe from holding a connection open while the code under test
    // runs.
    g_dbus_connection_close_sync(connection->get(), nullptr, nullptr);
    // The serial is parsed from after the first dot, so ":1.42" gives 42.
    return static_cast<unsigned>(std::stoul(name.substr(name.find('.') + 1)));
}

// A 1921 x 1081 premultiplied ARGB32 frame with 64 bytes of padding per row,
// and the straight RGBA image it stands for.
struct RawFrame {
    std::vector<std::uint8_t> bytes;
    RgbaImage expected;
};

// Unpadded bytes are 0xEE, and each pixel is written in memory order as x, y, x + y, 255. The
// expected RGBA swaps the first and third bytes. The uint8_t casts wrap both sides alike once x or
// y pass 255.
RawFrame padded_argb_frame(std::uint32_t width, std::uint32_t height, std::uint32_t stride) {
    RawFrame frame{std::vector<std::uint8_t>(std::size_t{stride} * height, 0xEE),
                   RgbaImage(width, height)};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // The row offset is computed in size_t so it cannot wrap, and the row starts stride
            // bytes apart, skipping the padding.
            std::uint8_t* in = frame.bytes.data() + std::size_t{y} * stride + x * 4;
            std::uint8_t* out = frame.expected.pixel(x, y);
            in[0] = static_cast<std::uint8_t>(x);
            in[1] = static_cast<std::uint8_t>(y);
            in[2] = static_cast<std::uint8_t>(x + y);
            in[3] = 255;
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            out[3] = 255;
        }
    }
    // One translucent pixel, to see the premultiplication undone.
    const std::uint8_t translucent[] = {64, 128, 255, 128};
    // In memory order this is 64, 128, 255 with alpha 128. Undoing the premultiplication gives 255
    // * 255 / 128, clamped to 255 for the third byte. The second byte becomes 255, and the first
    // becomes 127.5, which rounds to 128. Reordered to RGBA, that is 255, 255, 128, 128.
    std::copy(std::begin(translucent), std::end(translucent), frame.bytes.data());
    const std::uint8_t straight[] = {255, 255, 128, 128};
    std::copy(std::begin(straight), std::end(straight), frame.expected.pixel(0, 0));
    return frame;
}

TEST(KwinCapture, WorkspaceOfRawPixelsWrittenAfterTheReply) {
    TestBus bus;
    AuthorisedCaller caller;
    FakeKwin kwin(bus);
    ScopedEnv env;
    env.set("WAYLAND_DISPLAY", "wayland-0");

    // The stride is 1921 * 4 + 64 = 7748, and 7748 * 1081 = 8,375,588 bytes, so the frame is over
    // eight million bytes and each row ends in padding.
    const std::uint32_t width = 1921, height = 1081, stride = width * 4 + 64;
    RawFrame frame = padded_argb_frame(width, height, stride);
    ASSERT_GT(frame.bytes.size(), 8u * 1000 * 1000);
    kwin.set_answer("CaptureWorkspace",
                    {.results = FakeKwin::raw_results(width, height, stride, 6, 2.0),
                     .bytes = frame.bytes,
                     .write = FakeKwinAnswer::Write::AfterReply});

    auto route = choose_capture_route(SessionEnvironment::current(), CaptureMode::Screen, {});
    ASSERT_TRUE(route);
    ASSERT_EQ((*route)->name(), "kwin");
    CaptureOutcome outcome = (*route)->capture_full_screen();
    ASSERT_TRUE(outcome.is_image()) << capture_failure_name(*outcome.failure());
    const CapturedImage& image = outcome.image();
    EXPECT_TRUE(image.image == frame.expected);
    // The logical size is the pixel size divided by the scale: 1921 / 2 = 960.5 and 1081 / 2 =
    // 540.5.
    EXPECT_EQ(image.logical_rect, (LogicalRect{0, 0, 960.5, 540.5}));
    EXPECT_FALSE(image.crop_rect);
    EXPECT_EQ(image.monitors, (std::vector<CaptureMonitor>{{{0, 0, 960.5, 540.5}, 2.0}}));

    const auto calls = kwin.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "CaptureWorkspace");
    EXPECT_EQ(calls[0].options, "{'native-resolution': <true>}");
    EXPECT_TRUE(calls[0].descriptor);
}

TEST(KwinCapture, ActiveWindowWrittenBeforeTheReply) {
    TestBus bus;
    AuthorisedCaller caller;
    FakeKwin kwin(bus);
    ScopedEnv env;
    // An empty WAYLAND_DISPLAY is still set, and it still leads to the kwin route here.
    env.set("WAYLAND_DISPLAY", "");

    // Larger than a pipe's buffer, so writing it before replying only works
    // while the reader drains the pipe.
    const RawFrame frame = padded_argb_frame(300, 200, 300 * 4);
    // 300 * 200 * 4 = 240,000 bytes, well above the 65,536 this check asks for.
    ASSERT_GT(frame.bytes.size(), 65536u);
    kwin.set_answer("CaptureActiveWindow", {.results = FakeKwin::raw_results(300, 200, 1200, 6),
                                            .bytes = frame.bytes,
                                            .write = FakeKwinAnswer::Write::BeforeReply});

    auto route = choose_capture_route(SessionEnvironment::current(), CaptureMode::Window, {});
    ASSERT_TRUE(route);
    auto outcome = (*route)->capture_active_window();
    // capture_active_window wraps its outcome in one more layer than capture_full_screen, so both
    // layers are checked.
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->is_image());
    EXPECT_TRUE(outcome->image().image == frame.expected);
    EXPECT_EQ(outcome->image().logical_rect, (LogicalRect{0, 0, 300, 200}));
    const auto calls = kwin.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "CaptureActiveWindow");
}

TEST(KwinCapture, FailedCallsAreUnsupportedAndReleaseEveryDescriptor) {
    TestBus bus;
    AuthorisedCaller caller;
    auto kwin = std::make_unique<FakeKwin>(bus);
    // Warm up what GIO keeps for the process (its worker thread's context).
    EXPECT_TRUE(kwin_is_running());
    const RawFrame frame = padded_argb_frame(4, 4, 16);

    struct Case {
        const char* what;
        FakeKwinAnswer answer;
    };
    const Case cases[] = {
        {"error reply", {.error_name = "org.kde.KWin.ScreenShot2.Error.NoActiveWindow"}},
        {"error reply after bytes",
         {.error_name = "org.freedesktop.DBus.Error.AccessDenied", .bytes = frame.bytes}},
        {"reply that is not a dictionary", {.raw_reply = "('nothing',)"}},
        {"raw reply missing its size", {.results = "{'type': <'raw'>}", .bytes = frame.bytes}},
        {"fewer bytes than the size says",
         {.results = FakeKwin::raw_results(4, 8, 16, 6),
          .bytes = frame.bytes,
          .write = FakeKwinAnswer::Write::AfterReply}},
    };
    for (const auto& c : cases) {
        kwin->set_answer("CaptureActiveWindow", c.answer);
        // A snapshot is taken per case, so each case's leak check sees only that call's
        // descriptors.
        const DescriptorSnapshot before;
        ::testing::internal::CaptureStderr();
        auto shot = kwin_capture_active_window();
        // Only KWin's refusal of this program has a line of its own.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.what;
        ASSERT_FALSE(shot) << c.what;
        EXPECT_EQ(shot.error(), KwinCaptureError::Failed) << c.what;
        EXPECT_THAT(before.left_open(), IsEmpty()) << c.what;
    }

    // Nobody owns org.kde.KWin: the bus itself refuses.
    kwin.reset();
    const DescriptorSnapshot before;
    auto shot = kwin_capture_workspace();
    ASSERT_FALSE(shot);
    EXPECT_EQ(shot.error(), KwinCaptureError::Failed);
    EXPECT_THAT(before.left_open(), IsEmpty());
}

TEST(KwinCapture, WriterThatNeverClosesEndsAtTheDeadline) {
    TestBus bus;
    AuthorisedCaller caller;
    FakeKwin kwin(bus);
    const RawFrame frame = padded_argb_frame(8, 8, 32);
    kwin.set_answer(
        "CaptureWorkspace",
        {.results = FakeKwin::raw_results(8, 8, 32, 6), .bytes = frame.bytes, .keep_open = true});
    auto shot = kwin_capture_workspace(std::chrono::milliseconds(300));
    ASSERT_FALSE(shot);
    EXPECT_EQ(shot.error(), KwinCaptureError::Failed);
}

TEST(KwinCapture, ProgramStartedDuringTheCallCannotHoldThePipeOpen) {
    TestBus bus;
    AuthorisedCaller caller;
    FakeKwin kwin(bus);
    const RawFrame frame = padded_argb_frame(8, 8, 32);
    pid_t child = -1;
    // A plain fork-and-exec keeps every descriptor not marked close-on-exec,
    // as any program the agent or a library starts would.
    auto start_child = [&child] {
        char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("30"), nullptr};
        // If the spawn fails, child is reset to -1 so the cleanup below skips kill and waitpid.
        if (posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ) != 0) child = -1;
    };
    kwin.set_answer("CaptureWorkspace", {.results = FakeKwin::raw_results(8, 8, 32, 6),
                                         .bytes = frame.bytes,
                                         .write = FakeKwinAnswer::Write::AfterReply,
                                         .during_call = start_child});

    // If the child inherited the pipe's write end, no end of file would come until its 30-second
    // sleep ended. The capture would then fail at the 5-second deadline instead of returning the
    // image.
    auto shot = kwin_capture_workspace(std::chrono::milliseconds(5000));
    // The child is killed and reaped before any ASSERT, so a failed assertion cannot leave the
    // sleep running.
    if (child > 0) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    ASSERT_GT(child, 0);
    ASSERT_TRUE(shot);
    EXPECT_TRUE(shot->image == frame.expected);
}

TEST(KwinCapture, OnlyAProgramWhoseDesktopEntryListsScreenShot2MayCapture) {
    TestBus bus;
    FakeKwin kwin(bus);
    testing::TempHome home;
    const RawFrame frame = padded_argb_frame(8, 8, 32);
    kwin.set_answer("CaptureWorkspace",
                    {.results = FakeKwin::raw_results(8, 8, 32, 6), .bytes = frame.bytes});
    // Warm up what GIO keeps for the process.
    EXPECT_TRUE(kwin_is_running());

    const std::string self = testing::this_program_exec_line();
    const std::string screenshot = "org.kde.KWin.ScreenShot2";
    const std::string refusal =
        "KWin refused the screenshot (org.kde.KWin.ScreenShot2.Error.NoAuthorized): it lets a "
        "program take screenshots only when an installed desktop entry starts that program; "
        "install Vindara so that its desktop entry runs " +
        std::filesystem::canonical("/proc/self/exe").string();
    struct Entry {
        std::string name, exec, interfaces;
    };
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        bool allowed;
    };
    const Case cases[] = {
        {"no entry", {}, false},
        {"entry without the interface", {{"a", self, "org.kde.KWin.Other"}}, false},
        {"bare program name",
         {{"a", std::filesystem::path(self).filename().string(), screenshot}},
         false},
        {"another program's entry", {{"a", "/bin/sh", screenshot}}, false},
        {"path with arguments, interface among others",
         {{"a", self + " --capture %u", "org.kde.Other," + screenshot}},
         true},
        {"the first entry for the program decides",
         {{"a", self, ""}, {"b", self, screenshot}},
         false},
    };
    for (const Case& c : cases) {
        // The applications folder is cleared, so entries from earlier cases do not carry over.
        std::filesystem::remove_all(home.data_home() / "applications");
        for (const Entry& entry : c.entries)
            testing::write_desktop_entry(home.data_home(), entry.name, entry.exec,
                                         entry.interfaces);
        const DescriptorSnapshot before;
        ::testing::internal::CaptureStderr();
        auto shot = kwin_capture_workspace();
        const std::string printed = ::testing::internal::GetCapturedStderr();
        ASSERT_FALSE(kwin.calls().empty()) << c.what;
        // The fake records whether it judged the call authorised, and that is checked apart from
        // what the caller returns.
        EXPECT_EQ(kwin.calls().back().authorised, c.allowed) << c.what;
        if (c.allowed) {
            ASSERT_TRUE(shot) << c.what;
            EXPECT_TRUE(shot->image == frame.expected) << c.what;
            EXPECT_EQ(printed, "") << c.what;
        } else {
            ASSERT_FALSE(shot) << c.what;
            EXPECT_EQ(shot.error(), KwinCaptureError::NotAuthorised) << c.what;
            // One line that names the refusal and what to do about it.
            EXPECT_EQ(printed, "Vindara: " + refusal + "\n") << c.what;
            // kwin_outcome turns NotAuthorised into an Unsupported failure. Its cause is the
            // refusal text without the printed prefix and newline.
            const CaptureOutcome outcome = kwin_outcome(std::move(shot));
            EXPECT_EQ(outcome.failure(), CaptureFailure::Unsupported) << c.what;
            EXPECT_EQ(outcome.failure_cause(), refusal) << c.what;
        }
        EXPECT_THAT(before.left_open(), IsEmpty()) << c.what;
    }
}

TEST(KwinAvailability, AsksTheBusOnlyOnWayland) {
    TestBus bus;
    auto kwin = std::make_unique<FakeKwin>(bus);
    ScopedEnv env;

    env.unset("WAYLAND_DISPLAY");
    env.set("DISPLAY", ":99");
    // With only DISPLAY set, the serial moving by exactly one shows that neither the probe nor the
    // x11 route choice opened a connection.
    unsigned before = connection_serial(bus);
    EXPECT_FALSE(kwin_screenshot_available());
    auto x11 = choose_capture_route(SessionEnvironment::current(), CaptureMode::Window, {});
    ASSERT_TRUE(x11);
    EXPECT_EQ((*x11)->name(), "x11");
    EXPECT_EQ(connection_serial(bus), before + 1) << "the bus was contacted";

    env.set("WAYLAND_DISPLAY", "");
    before = connection_serial(bus);
    EXPECT_TRUE(kwin_screenshot_available());
    // A gap of two means exactly one connection opened between the probes: the one made by
    // kwin_screenshot_available.
    EXPECT_EQ(connection_serial(bus), before + 2);

    // A capture's one question: whether it may run and its route both come
    // from a single contact.
    for (CaptureMode mode : {CaptureMode::Region, CaptureMode::Window}) {
        before = connection_serial(bus);
        auto route = choose_capture_route(SessionEnvironment::current(), mode, {});
        ASSERT_TRUE(route) << capture_mode_name(mode);
        EXPECT_EQ((*route)->name(), "kwin");
        // Route choice makes exactly one contact per capture, with the two probes' serials again
        // two apart.
        EXPECT_EQ(connection_serial(bus), before + 2) << capture_mode_name(mode);

        // Also when the probe's answer is kept beside the route.
        before = connection_serial(bus);
        CaptureRouteAnswer answer = ask_capture_route(SessionEnvironment::current(), mode, {});
        EXPECT_EQ(answer.permission, CapturePermissionState::Ready) << capture_mode_name(mode);
        ASSERT_TRUE(answer.route) << capture_mode_name(mode);
        EXPECT_EQ((*answer.route)->name(), "kwin");
        EXPECT_EQ(connection_serial(bus), before + 2) << capture_mode_name(mode);
    }

    kwin.reset();
    EXPECT_FALSE(kwin_screenshot_available());
    EXPECT_FALSE(kwin_is_running());
}

TEST(KwinAvailability, UnreachableBusAnswersNo) {
    testing::TempDir folder;
    ScopedEnv env;
    env.set("WAYLAND_DISPLAY", "wayland-0");
    // The address points into an empty temporary folder, so connecting fails. Both the probe and
    // the capture must report that as a plain no or Failed.
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder.path() / "none").string());
    EXPECT_FALSE(kwin_screenshot_available());
    auto shot = kwin_capture_workspace();
    ASSERT_FALSE(shot);
    EXPECT_EQ(shot.error(), KwinCaptureError::Failed);
}

TEST(SessionBusAddress, FallsBackToTheRuntimeFolder) {
    // A given address is returned as it is, even an empty one. Only a missing address falls back
    // to the runtime folder, with its space escaped as %20, or failing that to
    // /run/user/<uid>/bus.
    EXPECT_EQ(session_bus_address("unix:abstract=x", "/run/other", 5), "unix:abstract=x");
    EXPECT_EQ(session_bus_address("", "/run/other", 5), "");
    EXPECT_EQ(session_bus_address(std::nullopt, "/tmp/my run", 5), "unix:path=/tmp/my%20run/bus");
    EXPECT_EQ(session_bus_address(std::nullopt, std::nullopt, 1000),
              "unix:path=/run/user/1000/bus");
}

}  // namespace
}  // namespace vindara
