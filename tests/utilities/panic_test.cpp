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
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

const auto kAborted = ::testing::KilledBySignal(SIGABRT);

TEST_F(PanicDeathTest, PrintsWhereAndWhyThenAborts) {
    EXPECT_EXIT(panic("the queue is empty"), kAborted,
                "Vindara: panic at .*panic_test\\.cpp:[0-9]+: the queue is empty");
}

TEST_F(PanicDeathTest, RunsTheCrashHookWithTheMessageAfterPrintingIt) {
    EXPECT_EXIT(
        {
            set_crash_hook([](std::string_view message) {
                std::fprintf(stderr, "hook saw <%.*s>\n", static_cast<int>(message.size()),
                             message.data());
            });
            panic("lost frame");
        },
        kAborted, "panic at .*: lost frame\n(.|\n)*hook saw <lost frame>");
}

TEST_F(PanicDeathTest, RemovedHookDoesNotRun) {
    EXPECT_EXIT(
        {
            set_crash_hook([](std::string_view) { std::fputs("hook ran\n", stderr); });
            set_crash_hook({});
            panic("no hook");
        },
        kAborted, "^[^\n]*no hook\n$");
}

TEST_F(PanicDeathTest, PanicInsideTheHookDoesNotRunItAgain) {
    EXPECT_EXIT(
        {
            set_crash_hook([](std::string_view message) {
                std::fputs("hook entered\n", stderr);
                panic(std::string("again after ") + std::string(message));
            });
            panic("first");
        },
        kAborted, "first\nhook entered\n[^\n]*again after first\n$");
}

TEST_F(PanicDeathTest, HookThatThrowsStillEndsTheProcess) {
    // An exception out of the hook must not unwind the caller past the panic.
    EXPECT_EXIT(
        {
            set_crash_hook([](std::string_view) { throw std::runtime_error("hook failed"); });
            try {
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
    EXPECT_EXIT(VINDARA_ASSERT(frames == 4, "frame count " + std::to_string(frames)), kAborted,
                "panic at .*panic_test\\.cpp:[0-9]+: assertion failed: frames == 4: frame count 3");
}

TEST_F(PanicDeathTest, UncaughtExceptionsGoThroughPanic) {
    struct Case {
        void (*raise)();
        const char* expected;
    };
    const Case cases[] = {
        {[] { throw std::runtime_error("disk full"); }, "uncaught exception: disk full"},
        {[] { throw 42; }, "uncaught exception of unknown type"},
        {[] { std::terminate(); }, "terminate called"},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                install_terminate_handler();
                set_crash_hook([](std::string_view) { std::fputs("hook ran\n", stderr); });
                // Escaping a thread's function ends in std::terminate.
                std::thread(c.raise).join();
            },
            kAborted, std::string("Vindara: panic at [^\n]*: ") + c.expected + "\nhook ran")
            << c.expected;
    }
}

}  // namespace
}  // namespace vindara
