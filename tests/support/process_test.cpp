/*
 * Tests the child-process helpers and environment scoping by running real programs through sh and
 * checking exit statuses, signal statuses, descriptor inheritance, output capture and program
 * lookup. Two local helpers decide whether a pid has ended and poll for that for up to about five
 * seconds. A zombie not yet reaped counts as ended. One test forks a throwaway process that starts
 * a child and leaves through _exit, then sends the child's pid back through a pipe so the parent
 * can watch that child end. The last test checks that ScopedEnv puts each variable back to the
 * value it had before its first change.
 */
#include "support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "utilities/glib_ptr.h"

namespace vindara::testing {
namespace {

using namespace std::chrono_literals;

// Gone, or a zombie nobody has reaped yet (containers often lack a reaping init).
bool process_gone(pid_t pid) {
    // Signal 0 sends nothing and only checks the pid. A failure means no such process can be
    // signalled, which counts as gone.
    if (kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The state letter follows ") " after the command name. Searching from the end copes with
    // names that contain parentheses: in "123 (sh) Z 1 ..." close is 7 and text[9] is 'Z'.
    auto close = text.rfind(')');
    // An empty or truncated stat text yields false, so the pid is treated as still running.
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

bool wait_until_gone(pid_t pid) {
    // 500 polls 10 ms apart bound the wait to about five seconds.
    for (int i = 0; i < 500; ++i) {
        if (process_gone(pid)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(ChildProcess, ReportsExitStatusAndSignals) {
    struct Case {
        const char* script;
        int status;
    };
    // wait_for_exit reports death by a signal as 128 plus the signal number, so SIGTERM (15) is
    // expected as 143.
    const Case cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"kill -TERM $$", 128 + SIGTERM},
    };
    for (const auto& c : cases) {
        auto child = ChildProcess::start({"sh", "-c", c.script});
        ASSERT_TRUE(child.has_value()) << child.error().message;
        EXPECT_EQ(child->wait_for_exit(10s), c.status) << c.script;
        EXPECT_FALSE(child->running());
    }
}

TEST(ChildProcess, StopEndsAChildThatIgnoresTerminate) {
    TempDir folder;
    // The announcement comes once the trap is in place.
    auto started = start_announcing({"sh", "-c", "trap '' TERM; echo ready >&{fd}; exec sleep 30"},
                                    folder.path() / "log");
    ASSERT_TRUE(started.has_value()) << started.error().message;
    EXPECT_EQ(started->announcement, "ready");
    ChildProcess& child = started->process;
    EXPECT_TRUE(child.running());
    const pid_t pid = child.pid();
    // The trap makes the shell ignore SIGTERM, and an ignored signal stays ignored across exec
    // into sleep. stop therefore has to go on to SIGKILL after its 200 ms, which shows as 128 + 9
    // = 137.
    EXPECT_EQ(child.stop(200ms), 128 + SIGKILL);
    // This is checked at once, with no polling, so stop must return only after the child has
    // ended.
    EXPECT_TRUE(process_gone(pid));
}

TEST(StartAnnouncing, QuotesTheOutputOfADaemonThatDiesSilently) {
    TempDir folder;
    auto started = start_announcing({"sh", "-c", "echo 'no screens found' >&2; exit 1"},
                                    folder.path() / "log");
    // The child writes to stderr and exits 1 without announcing anything. The error's message must
    // quote that output.
    ASSERT_FALSE(started.has_value());
    EXPECT_NE(started.error().message.find("no screens found"), std::string::npos)
        << started.error().message;
}

TEST(ChildProcess, DestructorEndsTheChildByPid) {
    pid_t pid = -1;
    {
        auto child = ChildProcess::start({"sleep", "30"});
        ASSERT_TRUE(child.has_value()) << child.error().message;
        pid = child->pid();
        EXPECT_FALSE(process_gone(pid));
    }
    // Leaving the scope runs the ChildProcess destructor, which must end the sleep long before its
    // 30 seconds run out.
    EXPECT_TRUE(process_gone(pid));
}

TEST(ChildProcess, ChildDiesWithATestThatCrashes) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    UniqueFd read_end(fds[0]);
    UniqueFd write_end(fds[1]);
    // The forked process stands in for a crashing test. It leaves through _exit, so no
    // ChildProcess destructor runs in it.
    const pid_t test = fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
        // A test process that dies without running any destructor.
        auto child = ChildProcess::start({"sleep", "30"});
        // -1 is sent when the start failed, which the parent's ASSERT_GT rejects.
        pid_t pid = child ? child->pid() : -1;
        (void)!write(write_end.get(), &pid, sizeof pid);
        _exit(0);
    }
    // Closing the parent's write end lets the read below see end of file, rather than block, if
    // the forked process writes nothing.
    write_end.reset();
    pid_t pid = -1;
    ASSERT_EQ(read(read_end.get(), &pid, sizeof pid), static_cast<ssize_t>(sizeof pid));
    // Reaps the forked process, so the sleep it started has lost its parent before the wait below.
    waitpid(test, nullptr, 0);
    ASSERT_GT(pid, 0);
    // The child may take a moment to end after its parent exits, hence polling rather than a
    // single check.
    EXPECT_TRUE(wait_until_gone(pid));
    kill(pid, SIGKILL);  // in case it did not go
}

TEST(ChildProcess, KeepsOnlyTheDescriptorsAskedForAndAddsEnvironment) {
    int kept[2];
    int other[2];
    // The kept pipe is close-on-exec, so its write end reaches the child only through keep_fds.
    // The other pipe is inheritable, so it tests whether unlisted descriptors get closed.
    ASSERT_EQ(pipe2(kept, O_CLOEXEC), 0);
    ASSERT_EQ(pipe(other), 0);  // inheritable on purpose
    UniqueFd kept_read(kept[0]), kept_write(kept[1]);
    UniqueFd other_read(other[0]), other_write(other[1]);

    ProcessOptions options;
    options.keep_fds = {kept_write.get()};
    options.environment = {{"VINDARA_PROCESS_TEST", "from the test"}, {"HOME", "/nonexistent"}};
    // After the script, "sh" becomes $0 and the two descriptor numbers become $1 and $2.
    auto child = ChildProcess::start(
        {"sh", "-c",
         "echo \"$VINDARA_PROCESS_TEST|$HOME\" >&$1; echo leaked >&$2 2>/dev/null; exit 0", "sh",
         std::to_string(kept_write.get()), std::to_string(other_write.get())},
        options);
    ASSERT_TRUE(child.has_value()) << child.error().message;
    // Closing the test's write ends leaves the child with any remaining copies, so both reads end
    // at end of file once it exits.
    kept_write.reset();
    other_write.reset();
    EXPECT_EQ(read_line(kept_read.get(), 10s), "from the test|/nonexistent");
    EXPECT_EQ(child->wait_for_exit(10s), 0);
    char c;
    // A read of 0 is end of file with nothing written: "leaked" never arrived because the child
    // had no open descriptor by that number.
    EXPECT_EQ(read(other_read.get(), &c, 1), 0) << "an unlisted descriptor reached the child";
}

TEST(RunProgram, CapturesOutputAndStatus) {
    auto ran = run_program({"sh", "-c", "echo out; echo err >&2; exit 4"});
    ASSERT_TRUE(ran.has_value()) << ran.error().message;
    EXPECT_EQ(ran->exit_status, 4);
    // stdout and stderr land in one string, in the order the program wrote them.
    EXPECT_EQ(ran->output, "out\nerr\n");
}

TEST(RunProgram, ReportsMissingAndHangingPrograms) {
    auto missing = run_program({"vindara-no-such-program"});
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().message.find("vindara-no-such-program"), std::string::npos);

    // A 100 ms limit on a 30-second sleep must end in an error, not in a status.
    auto hanging = run_program({"sleep", "30"}, 100ms);
    EXPECT_FALSE(hanging.has_value());
}

TEST(FindProgram, FindsSystemToolsWhilePathHoldsOnlyStubs) {
    TempDir empty;
    ScopedEnv env;
    // With PATH holding only an empty folder, sh can be found only outside PATH, and the answer
    // must be absolute.
    env.set("PATH", empty.path().string());
    auto sh = find_program("sh");
    ASSERT_TRUE(sh.has_value());
    EXPECT_TRUE(sh->is_absolute());
    EXPECT_FALSE(find_program("vindara-no-such-program").has_value());
}

TEST(ScopedEnv, RestoresEveryVariableToItsFirstValue) {
    setenv("VINDARA_ENV_A", "original", 1);
    unsetenv("VINDARA_ENV_B");
    {
        ScopedEnv env;
        // After two sets and an unset of A and a first set of B, leaving the scope must bring A
        // back to "original" and B back to unset.
        env.set("VINDARA_ENV_A", "one");
        env.set("VINDARA_ENV_A", "two");
        env.unset("VINDARA_ENV_A");
        env.set("VINDARA_ENV_B", "new");
        EXPECT_EQ(getenv("VINDARA_ENV_A"), nullptr);
        EXPECT_STREQ(getenv("VINDARA_ENV_B"), "new");
    }
    EXPECT_STREQ(getenv("VINDARA_ENV_A"), "original");
    EXPECT_EQ(getenv("VINDARA_ENV_B"), nullptr);
    // Removes the variable so it does not reach later tests.
    unsetenv("VINDARA_ENV_A");
}

}  // namespace
}  // namespace vindara::testing
