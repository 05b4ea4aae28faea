#pragma once
// Child processes a test starts (X servers, buses, daemons): started from an
// argument vector, never through a shell, and ended by process id when their
// owner goes away, so a failing test leaves nothing running behind it.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utilities/result.h"

namespace vindara::testing {

struct ProcessOptions {
    // Descriptors (3 and up) the child keeps at the same numbers; every other
    // descriptor above standard error is closed in the child.
    std::vector<int> keep_fds;
    // Receives the child's standard output and error; -1 keeps the test's own.
    int output_fd = -1;
    // Receives the child's standard error apart from its output; -1 sends it
    // where the output goes.
    int error_fd = -1;
    // Entries added to (or replacing in) the test's environment for the child.
    std::vector<std::pair<std::string, std::string>> environment;
};

class ChildProcess {
  public:
    ChildProcess() = default;
    // argv[0] is looked up like find_program() unless it holds a '/'. Standard
    // input is /dev/null. The child is sent SIGTERM if the thread that started
    // it dies, which covers a test that crashes before its destructors run.
    [[nodiscard]] static Result<ChildProcess> start(const std::vector<std::string>& argv,
                                                    const ProcessOptions& options = {});

    ChildProcess(ChildProcess&& other) noexcept
        : pid_(std::exchange(other.pid_, -1)), status_(std::exchange(other.status_, {})) {}
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { stop(); }

    pid_t pid() const { return pid_; }
    // False once the child has exited (it is reaped then).
    bool running();
    // The exit status (128 + signal number for a signal), or nothing if the
    // child is still running when the timeout ends.
    std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);
    // SIGTERM, then SIGKILL if the child has not gone within `grace`; reaps it.
    // Returns the exit status, or nothing if no child was started.
    std::optional<int> stop(std::chrono::milliseconds grace = std::chrono::seconds(3));

  private:
    bool reap(bool block);
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// What a finished program wrote (standard output and error together).
struct ProgramOutput {
    int exit_status = -1;
    std::string output;
};

// Runs a program to completion, ending it after `timeout`.
[[nodiscard]] Result<ProgramOutput> run_program(
    const std::vector<std::string>& argv,
    std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Runs `body` in this process and, at the same moment, in a forked copy of
// it (both start once both are ready), as two agents on one home would.
// The copy runs only `body` and then ends without running anything of the
// test's; `body` must not rely on threads of the test's. Returns whether
// `body` returned true in each: this process's result first.
std::pair<bool, bool> run_in_two_processes_at_once(const std::function<bool()>& body);

// Looks a program up in PATH, then in the usual system folders, so the
// harness still finds its tools while a test has PATH narrowed to stubs.
std::optional<std::filesystem::path> find_program(std::string_view name);

// A daemon that announced itself: the line it wrote once ready (a display
// number, a bus address).
struct AnnouncedProcess {
    ChildProcess process;
    std::string announcement;
};

// Starts a daemon that announces itself on a descriptor named on its command
// line: every "{fd}" in argv (also inside an argument) becomes that number.
// The daemon's own output goes to `log`, which is quoted in the error when no
// announcement comes within `timeout`.
[[nodiscard]] Result<AnnouncedProcess> start_announcing(
    std::vector<std::string> argv, const std::filesystem::path& log,
    std::chrono::milliseconds timeout = std::chrono::seconds(20),
    std::vector<std::pair<std::string, std::string>> environment = {});

// Asks `done` every few milliseconds until it holds or `timeout` passes;
// whether it held. For conditions nothing announces (a socket file, a bus
// name, a pixel on the screen): the wait ends as soon as the condition does.
bool wait_until(std::chrono::milliseconds timeout, const std::function<bool()>& done);

// Reads from `fd` until a line feed, end of file or the deadline; the line
// without its line feed, or nothing if no whole line arrived.
std::optional<std::string> read_line(int fd, std::chrono::milliseconds timeout);

}  // namespace vindara::testing
