/*
 * Checks StubPrograms end to end by running real shells. Argument vectors must come back exactly
 * through the log, and a held stub must block its caller until release_held. PATH must be put back
 * in both modes, and calls made by a background process must be found by wait_for_calls.
 */
#include "support/stub_programs.h"

#include <glib.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "support/process.h"
#include "utilities/glib_ptr.h"

namespace vindara::testing {
namespace {

TEST(StubPrograms, LogsEveryArgumentVectorExactly) {
    StubPrograms stubs;
    stubs.add("xdg-open");
    stubs.add("kde-open5", 3, "opened\n");

    // The arguments hold spaces, quotes, an empty string, a line feed and shell metacharacters.
    // Each must survive both the stub's quoting and the log's separators.
    const std::vector<std::vector<std::string>> calls = {
        {"xdg-open", "file:///tmp/a b.png"},
        {"kde-open5", "it's \"quoted\"", "", "line one\nline two", "$HOME `id` *"},
        {"xdg-open"},
    };
    for (const auto& argv : calls) {
        // Looked up through PATH, as the agent does.
        std::vector<std::string> via_path = {"sh", "-c", "exec \"$@\"", "sh"};
        via_path.insert(via_path.end(), argv.begin(), argv.end());
        auto ran = run_program(via_path);
        ASSERT_TRUE(ran.has_value()) << ran.error().message;
        EXPECT_EQ(ran->exit_status, argv[0] == "kde-open5" ? 3 : 0);
        EXPECT_EQ(ran->output, argv[0] == "kde-open5" ? "opened\n" : "");
    }

    const std::vector<StubCall> expected = {
        {"xdg-open", {"file:///tmp/a b.png"}},
        {"kde-open5", {"it's \"quoted\"", "", "line one\nline two", "$HOME `id` *"}},
        {"xdg-open", {}},
    };
    EXPECT_EQ(stubs.calls(), expected);
    EXPECT_EQ(stubs.calls_of("kde-open5"), std::vector<StubCall>{expected[1]});
}

TEST(StubPrograms, AHeldStubAnswersOnceReleasedWithItsBytes) {
    StubPrograms stubs(StubPrograms::Path::kStubsOnly);
    // The length is passed explicitly so the embedded NUL and the bytes after it stay in the
    // string.
    const std::string output("unix:path=/a b\0\x01\xff'%s", 20);
    stubs.add_held("dbus-launch", output);
    std::atomic<bool> returned{false};
    std::optional<Result<ProgramOutput>> ran;
    std::thread caller([&] {
        // /bin/sh is named by its full path because kStubsOnly leaves only the stub folder on
        // PATH.
        ran = run_program({"/bin/sh", "-c", "exec dbus-launch --autolaunch=x", "sh"});
        returned = true;
    });
    // The stub logs its call before waiting on the gate, so the call is visible while the caller
    // still blocks.
    EXPECT_EQ(stubs.wait_for_calls(1),
              (std::vector<StubCall>{{"dbus-launch", {"--autolaunch=x"}}}));
    EXPECT_FALSE(returned.load()) << "answered before it was released";
    stubs.release_held();
    caller.join();
    ASSERT_TRUE(ran && ran->has_value());
    EXPECT_EQ((*ran)->exit_status, 0);
    EXPECT_EQ((*ran)->output, output);
}

TEST(StubPrograms, PathIsRestoredAndStubsOnlyHidesTheMachinesPrograms) {
    const std::string original = std::getenv("PATH");
    {
        StubPrograms stubs(StubPrograms::Path::kStubsOnly);
        stubs.add("xdg-open");
        GCharPtr opener = GCharPtr::adopt(g_find_program_in_path("xdg-open"));
        EXPECT_EQ(opener.text(), (stubs.folder() / "xdg-open").string());
        // With kStubsOnly, even sh cannot be found by name.
        EXPECT_FALSE(GCharPtr::adopt(g_find_program_in_path("sh")));
    }
    EXPECT_EQ(std::getenv("PATH"), original);
    {
        StubPrograms stubs;
        EXPECT_TRUE(GCharPtr::adopt(g_find_program_in_path("sh")));
    }
    EXPECT_EQ(std::getenv("PATH"), original);
}

TEST(StubPrograms, WaitsForCallsMadeInTheBackground) {
    StubPrograms stubs;
    stubs.add("xdg-open");
    // The call comes about a tenth of a second after start, so wait_for_calls has to poll rather
    // than read the log once.
    auto child = ChildProcess::start({"sh", "-c", "sleep 0.1; xdg-open later"});
    ASSERT_TRUE(child.has_value()) << child.error().message;
    auto calls = stubs.wait_for_calls(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (StubCall{"xdg-open", {"later"}}));
}

}  // namespace
}  // namespace vindara::testing
