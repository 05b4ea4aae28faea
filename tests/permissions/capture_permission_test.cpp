#include "permissions/capture_permission.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "capture/privacy_settings.h"
#include "support/scoped_env.h"
#include "support/stub_programs.h"

namespace vindara {
namespace {

using testing::ScopedEnv;
using testing::StubCall;
using testing::StubPrograms;

TEST(DisplaySessionKind, WaylandFirstThenX11) {
    struct Case {
        std::optional<std::string> wayland, display;
        DisplaySessionKind expected;
    };
    const Case cases[] = {
        {std::nullopt, ":0", DisplaySessionKind::X11},
        {std::nullopt, "", DisplaySessionKind::X11},
        {"wayland-0", ":0", DisplaySessionKind::Wayland},
        {"", std::nullopt, DisplaySessionKind::Wayland},
        {std::nullopt, std::nullopt, DisplaySessionKind::None},
    };
    for (const auto& c : cases) {
        SessionEnvironment environment;
        environment.wayland_display = c.wayland;
        environment.display = c.display;
        EXPECT_EQ(display_session_kind(environment), c.expected)
            << c.wayland.value_or("(none)") << " " << c.display.value_or("(none)");
    }
}

// A flow whose check answers from a script (false once it runs out) and
// whose parts write what they did into one log.
struct ScriptedFlow {
    std::deque<bool> answers;
    std::vector<std::string> log;
    CapturePermissionFlow flow;

    explicit ScriptedFlow(std::deque<bool> script) : answers(std::move(script)) {
        flow.check = [this] {
            log.push_back("check");
            if (answers.empty()) return false;
            const bool answer = answers.front();
            answers.pop_front();
            return answer;
        };
        flow.request = [this] { log.push_back("request"); };
        flow.dialog = [this] { log.push_back("dialog"); };
    }
};

TEST(CapturePermissionFlow, RunsRequestThenRetryThenDialog) {
    using Log = std::vector<std::string>;
    struct Run {
        bool answer;
        Log log;
    };
    struct Case {
        const char* what;
        std::deque<bool> checks;
        std::vector<Run> runs;
    };
    const Case cases[] = {
        {"check passes at once", {true}, {{true, {"check"}}}},
        {"check keeps failing",
         {},
         {{false, {"check", "request"}},
          {false, {"check", "request", "check", "dialog"}},
          {false, {"check", "dialog"}},
          {false, {"check", "dialog"}}}},
        {"the repeated request helps",
         {false, false, true},
         {{false, {"check", "request"}}, {true, {"check", "request", "check"}}}},
        {"granted between questions",
         {false, true},
         {{false, {"check", "request"}}, {true, {"check"}}}},
        {"granted after the dialog",
         {false, false, false, true},
         {{false, {"check", "request"}},
          {false, {"check", "request", "check", "dialog"}},
          {true, {"check"}}}},
    };
    for (const auto& c : cases) {
        ScriptedFlow scripted(c.checks);
        for (std::size_t i = 0; i < c.runs.size(); ++i) {
            scripted.log.clear();
            EXPECT_EQ(run_capture_permission_flow(scripted.flow), c.runs[i].answer)
                << c.what << ", run " << i + 1;
            EXPECT_EQ(scripted.log, c.runs[i].log) << c.what << ", run " << i + 1;
        }
    }
}

TEST(CapturePermissionFlow, CheckFollowsTheSessionKind) {
    ScopedEnv env;
    env.unset("WAYLAND_DISPLAY");
    env.unset("DISPLAY");
    env.unset("DBUS_SESSION_BUS_ADDRESS");
    // The kind is fixed when the flow is built; X11 needs nothing more.
    EXPECT_TRUE(build_capture_permission_flow(DisplaySessionKind::X11, {}).check());
    EXPECT_FALSE(build_capture_permission_flow(DisplaySessionKind::Wayland, {}).check());
    EXPECT_FALSE(build_capture_permission_flow(DisplaySessionKind::None, {}).check());

    // Wayland and None read the portal's conditions afresh at each check.
    auto wayland = build_capture_permission_flow(DisplaySessionKind::Wayland, {});
    env.set("WAYLAND_DISPLAY", "");
    env.set("DBUS_SESSION_BUS_ADDRESS", "");
    EXPECT_TRUE(wayland.check());
    EXPECT_TRUE(build_capture_permission_flow(DisplaySessionKind::None, {}).check());
}

TEST(CheckCapturePermission, AnswersFromTheSessionAlone) {
    struct Case {
        const char* what;
        std::optional<std::string> wayland, display, bus;
        bool expected;
    };
    const Case cases[] = {
        {"X11", std::nullopt, ":0", std::nullopt, true},
        {"Wayland with a bus, both empty", "", std::nullopt, "", true},
        {"Wayland with a bus", "wayland-0", ":0", "unix:path=/nowhere", true},
        {"Wayland without a bus", "wayland-0", ":0", std::nullopt, false},
        {"no display at all", std::nullopt, std::nullopt, "unix:path=/nowhere", false},
    };
    for (const auto& c : cases) {
        ScopedEnv env;
        auto apply = [&env](const char* name, const std::optional<std::string>& value) {
            if (value)
                env.set(name, *value);
            else
                env.unset(name);
        };
        apply("WAYLAND_DISPLAY", c.wayland);
        apply("DISPLAY", c.display);
        apply("DBUS_SESSION_BUS_ADDRESS", c.bus);
        // A fresh flow per question: asking again never escalates to the
        // dialog (which would need GTK, not initialised here).
        for (int attempt = 0; attempt < 3; ++attempt) {
            EXPECT_EQ(check_capture_permission({}), c.expected) << c.what;
        }
    }
}

TEST(PrivacySettings, OpensTheSettingsThroughXdgOpen) {
    StubPrograms stubs(StubPrograms::Path::kStubsOnly);
    stubs.add("xdg-open");
    open_privacy_settings();
    EXPECT_EQ(stubs.wait_for_calls(1), (std::vector<StubCall>{{"xdg-open", {"settings://"}}}));
}

TEST(PrivacySettings, MissingOpenerIsIgnoredSilently) {
    StubPrograms stubs(StubPrograms::Path::kStubsOnly);
    ::testing::internal::CaptureStderr();
    open_privacy_settings();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(stubs.calls().empty());
}

}  // namespace
}  // namespace vindara
