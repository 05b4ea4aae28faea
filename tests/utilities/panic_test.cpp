/*
 * Death tests for the crash path: panic prints a located message to stderr and ends the process
 * with SIGABRT, a hook set with set_crash_hook runs before that text, and
 * install_terminate_handler routes uncaught exceptions into the same path. Each body runs inside
 * EXPECT_EXIT, and the pattern matches the child's whole stderr, so the order of the output is
 * checked too.
 */
#include "utilities/panic.h"

#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace vindara {
namespace {

// Each death test runs in a fresh child, so hooks set there stay there.
class PanicDeathTest : public ::testing::Test {
  protected:
    // The threadsafe style re-runs the test binary for each death test instead of only forking,
    // which holds up when the process has other threads.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

const auto kAborted = ::testing::KilledBySignal(SIGABRT);

TEST_F(PanicDeathTest, PrintsWhereAndWhyThenAborts) {
    // The anchored pattern fixes the format: "panicked at", then file, line and column, then the
    // message alone on the next line, and nothing after it.
    EXPECT_EXIT(panic("the queue is empty"), kAborted,
                "^panicked at [^\n]*panic_test\\.cpp:[0-9]+:[0-9]+:\nthe queue is empty\n$");
}

TEST_F(PanicDeathTest, RunsTheCrashHookWithTheMessageBeforePrintingIt) {
    EXPECT_EXIT(
        {
            set_crash_hook([](const PanicInfo& info) {
                // The message is printed by its size and data, not as a C string; the pattern
                // requires a nonzero line.
                std::fprintf(stderr, "hook saw <%.*s> at line %u\n",
                             static_cast<int>(info.message.size()), info.message.data(), info.line);
            });
            panic("lost frame");
        },
        kAborted, "^hook saw <lost frame> at line [1-9][0-9]*\npanicked at [^\n]*\nlost frame\n$");
}

TEST_F(PanicDeathTest, RemovedHookDoesNotRun) {
    EXPECT_EXIT(
        {
            set_crash_hook([](const PanicInfo&) { std::fputs("hook ran\n", stderr); });
            set_crash_hook(nullptr);
            panic("no hook");
        },
        kAborted, "^panicked at [^\n]*\nno hook\n$");
}

TEST_F(PanicDeathTest, PanicInsideTheHookDoesNotRunItAgain) {
    EXPECT_EXIT(
        {
            set_crash_hook([](const PanicInfo& info) {
                std::fputs("hook entered\n", stderr);
                // This nested panic prints its own text and aborts without entering the hook
                // again, so the first panic's own lines never appear.
                panic(std::string("again after ") + std::string(info.message));
            });
            panic("first");
        },
        kAborted, "^hook entered\npanicked at [^\n]*\nagain after first\n$");
}

TEST_F(PanicDeathTest, HookThatThrowsStillEndsTheProcess) {
    // An exception out of the hook must not unwind the caller past the panic.
    EXPECT_EXIT(
        {
            set_crash_hook([](const PanicInfo&) { throw std::runtime_error("hook failed"); });
            try {
                // The abort must come despite the catch: reaching _Exit(0) would end the child
                // with status 0 and fail kAborted.
                panic("invariant broken");
            } catch (...) {
            }
            std::fputs("carried on\n", stderr);
            std::_Exit(0);
        },
        kAborted, "invariant broken");
}

TEST_F(PanicDeathTest, AssertionPanicsOnlyWhenTheConditionFails) {
    int frames = 3;
    VINDARA_ASSERT(frames == 3, "never printed");
    // A failing check prints "assertion failed:", the condition's source text, then the message.
    EXPECT_EXIT(VINDARA_ASSERT(frames == 4, "frame count " + std::to_string(frames)), kAborted,
                "panicked at .*panic_test\\.cpp:[0-9]+:[0-9]+:\nassertion failed: frames == 4: frame count 3");
}

TEST_F(PanicDeathTest, UncaughtExceptionsGoThroughPanic) {
    struct Case {
        void (*raise)();
        const char* expected;
    };
    const Case cases[] = {
        // The what() text may hold a path or file content: only the type is told.
        {[] { throw std::runtime_error("/home/someone/secret"); },
         "uncaught exception of type std::runtime_error"},
        {[] { throw 42; }, "uncaught exception of type int"},
        {[] { std::terminate(); }, "terminate called"},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                install_terminate_handler();
                set_crash_hook([](const PanicInfo& info) {
                    std::fprintf(stderr, "hook saw <%.*s>\n", static_cast<int>(info.message.size()),
                                 info.message.data());
                });
                // Escaping a thread's function ends in std::terminate.
                std::thread(c.raise).join();
            },
            kAborted,
            std::string("^hook saw <") + c.expected + ">\npanicked at [^\n]*\n" + c.expected + "\n$")
            << c.expected;
    }
}

}  // namespace
}  // namespace vindara
