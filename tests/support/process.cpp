/*
 * Starts and ends child processes for tests using fork and execve. Everything the child needs is
 * prepared before fork: the resolved path, the argument and environment arrays, the sorted
 * descriptors to keep and /dev/null. The child therefore only makes system calls until execve.
 * ChildProcess holds the pid and, once the child is reaped, its cached exit status; stop() and the
 * destructor signal and reap it. Helpers built on it start daemons that announce readiness on a
 * pipe, run programs to completion while collecting their output, poll conditions, and run one
 * body in two processes released together through a pair of pipes.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "utilities/glib_ptr.h"

extern char** environ;

namespace vindara::testing {
namespace {

using Clock = std::chrono::steady_clock;

// A normal exit gives its exit code and a kill gives 128 + the signal, so SIGTERM (15) gives 143.
// Any other status gives -1.
int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

std::vector<std::string> child_environment(const ProcessOptions& options) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        // An inherited entry is dropped when its name equals a name being set. For {"PATH", ...},
        // "PATH=/bin" is dropped but "PATHX=1" stays, because the character right after the name
        // must be '='.
        std::string_view text(*entry);
        const bool replaced = std::any_of(
            options.environment.begin(), options.environment.end(), [&](const auto& change) {
                return text.size() > change.first.size() && text.starts_with(change.first) &&
                       text[change.first.size()] == '=';
            });
        if (!replaced) entries.emplace_back(text);
    }
    // Set entries follow the inherited ones in the order given, so a name given twice appears
    // twice.
    for (const auto& [name, value] : options.environment) entries.push_back(name + "=" + value);
    return entries;
}

// The pointers point into `strings`, which must outlive them and stay unchanged. The trailing null
// ends the array, as execve requires.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// Only async-signal-safe calls from here on: the test may have threads.
void close_other_fds(const std::vector<int>& keep) {
    // keep must be sorted, because each close_range call covers the gap from `first` to just below
    // the next kept descriptor. With keep {5, 9} it closes 3-4, then 6-8, then 10 to the top.
    unsigned first = 3;
    for (int fd : keep) {  // sorted
        if (fd < static_cast<int>(first)) continue;
        if (static_cast<unsigned>(fd) > first)
            syscall(SYS_close_range, first, static_cast<unsigned>(fd) - 1, 0u);
        first = static_cast<unsigned>(fd) + 1;
    }
    if (syscall(SYS_close_range, first, ~0u, 0u) != 0) {
        // Kernels before 5.9: close what a test could plausibly have open.
        for (int fd = static_cast<int>(first); fd < 65536; ++fd) {
            if (!std::binary_search(keep.begin(), keep.end(), fd)) close(fd);
        }
    }
}

[[noreturn]] void exec_child(pid_t parent, const char* path, char** argv, char** envp,
                             const std::vector<int>& keep, int output_fd, int error_fd,
                             int null_fd) {
    // The parent-death signal is armed first and the parent id checked afterwards. If the parent
    // died before prctl ran, the signal would never come, and getppid no longer matches.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);  // the parent died before prctl
    // Undo what the test's own signal set-up could pass on to the child.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // dup2 leaves the new descriptor without close-on-exec, so standard input, output and error
    // survive execve even though their sources were opened with O_CLOEXEC.
    dup2(null_fd, STDIN_FILENO);
    if (output_fd >= 0) {
        dup2(output_fd, STDOUT_FILENO);
        dup2(output_fd, STDERR_FILENO);
    }
    // This runs after the output redirection, so a separate error descriptor replaces the standard
    // error set just above.
    if (error_fd >= 0) dup2(error_fd, STDERR_FILENO);
    for (int fd : keep) {
        // The descriptors to keep were opened close-on-exec; clearing the flag lets them cross
        // execve at the same numbers.
        int flags = fcntl(fd, F_GETFD);
        if (flags >= 0) fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
    }
    close_other_fds(keep);
    execve(path, argv, envp);
    // Reached only when execve fails.
    _exit(127);
}

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

Result<Pipe> make_pipe() {
    int fds[2];
    // Both ends are close-on-exec, so a child started meanwhile does not inherit them unless they
    // are listed in keep_fds.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return make_error(std::string("pipe failed: ") + std::strerror(errno));
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace

std::optional<std::filesystem::path> find_program(std::string_view name) {
    std::string folders;
    if (const char* path = std::getenv("PATH")) folders = path;
    // The system folders are searched after PATH, even when PATH is unset.
    folders += ":/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        std::string folder = folders.substr(start, end - start);
        start = end + 1;
        // Empty entries, such as the one between "::", are skipped rather than taken as the
        // current directory.
        if (folder.empty()) continue;
        std::filesystem::path candidate = std::filesystem::path(folder) / name;
        // The directory test is needed because a folder with the program's name also passes the
        // X_OK check.
        if (access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate))
            return candidate;
    }
    return std::nullopt;
}

Result<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv,
                                         const ProcessOptions& options) {
    if (argv.empty()) return make_error("no program to start");
    std::filesystem::path path = argv[0];
    // A name containing '/' is used as given, relative to the working directory.
    if (argv[0].find('/') == std::string::npos) {
        auto found = find_program(argv[0]);
        if (!found) return make_error("program not found: " + argv[0]);
        path = *found;
    }
    // All allocation happens here, before fork, because a forked child of a threaded process must
    // not allocate; it receives ready-made arrays.
    std::vector<std::string> args = argv;
    std::vector<std::string> env = child_environment(options);
    std::vector<char*> arg_pointers = pointers(args);
    std::vector<char*> env_pointers = pointers(env);
    std::vector<int> keep = options.keep_fds;
    std::sort(keep.begin(), keep.end());
    std::string path_text = path.string();

    UniqueFd null_fd(open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null_fd) return make_error(std::string("cannot open /dev/null: ") + std::strerror(errno));

    // Taken before fork so the child can compare it with getppid().
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) return make_error(std::string("fork failed: ") + std::strerror(errno));
    if (pid == 0)
        exec_child(parent, path_text.c_str(), arg_pointers.data(), env_pointers.data(), keep,
                   options.output_fd, options.error_fd, null_fd.get());
    ChildProcess child;
    child.pid_ = pid;
    return child;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The child this object held is ended before the other object's child is taken over.
        stop();
        pid_ = std::exchange(other.pid_, -1);
        status_ = std::exchange(other.status_, {});
    }
    return *this;
}

bool ChildProcess::reap(bool block) {
    // A cached status means the child was already reaped and waiting again would fail, so the
    // answer comes from the cache.
    if (pid_ < 0 || status_) return true;
    int status = 0;
    pid_t result;
    do {
        result = waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == pid_) {
        status_ = decode_status(status);
        return true;
    }
    if (result < 0) {  // someone else reaped it; there is nothing left to end
        status_ = -1;
        return true;
    }
    // With WNOHANG, waitpid returns 0 while the child still runs, which lands here.
    return false;
}

bool ChildProcess::running() {
    return pid_ >= 0 && !reap(false);
}

std::optional<int> ChildProcess::wait_for_exit(std::chrono::milliseconds timeout) {
    if (pid_ < 0) return std::nullopt;
    const auto deadline = Clock::now() + timeout;
    // Backs off from 1 ms, doubling up to a 20 ms cap: 1, 2, 4, 8, 16, 20, 20, and so on.
    auto pause = std::chrono::milliseconds(1);
    while (!reap(false)) {
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    return status_;
}

std::optional<int> ChildProcess::stop(std::chrono::milliseconds grace) {
    if (pid_ < 0) return std::nullopt;
    // A child that has already exited is reaped without being signalled.
    if (!reap(false)) {
        kill(pid_, SIGTERM);
        if (!wait_for_exit(grace)) {
            kill(pid_, SIGKILL);
            // After SIGKILL the wait blocks, since that signal cannot be caught.
            reap(true);
        }
    }
    auto status = status_;
    // Cleared so that a second stop(), including the destructor's, returns nothing and signals no
    // one.
    pid_ = -1;
    status_.reset();
    return status;
}

bool wait_until(std::chrono::milliseconds timeout, const std::function<bool()>& done) {
    const auto end = Clock::now() + timeout;
    // done is asked before the deadline is checked, so it gets one last chance after the final
    // sleep, and a condition already true costs no sleep.
    while (!done()) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::optional<std::string> read_line(int fd, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::string line;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd entry{fd, POLLIN, 0};
        int ready = poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char c;
        // Reads one byte at a time so nothing past the line feed is taken from the descriptor; a
        // later reader still finds it.
        ssize_t got = read(fd, &c, 1);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // End of file before a line feed discards the partial line.
        if (got <= 0) return std::nullopt;
        if (c == '\n') return line;
        line.push_back(c);
    }
}

Result<AnnouncedProcess> start_announcing(
    std::vector<std::string> argv, const std::filesystem::path& log,
    std::chrono::milliseconds timeout,
    std::vector<std::pair<std::string, std::string>> environment) {
    auto pipe = make_pipe();
    if (!pipe) return make_error(pipe.error().message);
    auto& [read_end, write_end] = *pipe;
    UniqueFd log_fd(open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!log_fd) return make_error("cannot create " + log.string());

    // This is the number the child sees, because keep_fds leaves the descriptor at the same
    // number.
    const std::string fd_text = std::to_string(write_end.get());
    for (auto& arg : argv) {
        // The search resumes where the replacement began; the digits put there contain no "{fd}",
        // so each placeholder is replaced once. With write end 7, "--ready={fd}" becomes
        // "--ready=7".
        for (size_t at = arg.find("{fd}"); at != std::string::npos; at = arg.find("{fd}", at))
            arg.replace(at, 4, fd_text);
    }
    ProcessOptions options;
    options.keep_fds = {write_end.get()};
    options.output_fd = log_fd.get();
    options.environment = std::move(environment);
    auto child = ChildProcess::start(argv, options);
    if (!child) return make_error("cannot start " + argv[0] + ": " + child.error().message);
    write_end.reset();  // so a daemon that dies shows up as end of file

    auto line = read_line(read_end.get(), timeout);
    // An empty line counts as no announcement.
    if (!line || line->empty()) {
        // The daemon is stopped before its log is read back, so the quote holds everything it
        // wrote.
        child->stop();
        std::ifstream in(log);
        std::ostringstream output;
        output << in.rdbuf();
        return make_error(argv[0] + " did not announce itself; it wrote:\n" + output.str());
    }
    return AnnouncedProcess{std::move(*child), std::move(*line)};
}

Result<ProgramOutput> run_program(const std::vector<std::string>& argv,
                                  std::chrono::milliseconds timeout) {
    auto pipe = make_pipe();
    if (!pipe) return make_error(pipe.error().message);
    auto& [read_end, write_end] = *pipe;
    ProcessOptions options;
    // error_fd stays -1, so standard output and error both go into the pipe.
    options.output_fd = write_end.get();
    auto child = ChildProcess::start(argv, options);
    if (!child) return make_error(child.error().message);
    // After this only the child holds the write end, so end of file means every holder has closed
    // it.
    write_end.reset();

    const auto deadline = Clock::now() + timeout;
    ProgramOutput result;
    char buffer[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            child->stop();
            return make_error(argv[0] + " did not finish in time; it wrote: " + result.output);
        }
        pollfd entry{read_end.get(), POLLIN, 0};
        int ready = poll(&entry, 1, static_cast<int>(left.count()));
        // A failed poll ends the reading, but the exit status is still awaited below.
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        ssize_t got = read(read_end.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // end of file: the program closed its output
        result.output.append(buffer, static_cast<size_t>(got));
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Waits for whatever time is left, at least zero; with zero, wait_for_exit still checks once.
    auto status = child->wait_for_exit(std::max(left, std::chrono::milliseconds(0)));
    if (!status) {
        child->stop();
        return make_error(argv[0] + " did not finish in time");
    }
    result.exit_status = *status;
    return result;
}

std::pair<bool, bool> run_in_two_processes_at_once(const std::function<bool()>& body) {
    int ready[2];
    int go[2];
    // The child writes to ready once it is running, and the parent's write to go releases it, so
    // both call body at about the same moment.
    if (::pipe2(ready, O_CLOEXEC) != 0) return {false, false};
    if (::pipe2(go, O_CLOEXEC) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return {false, false};
    }
    UniqueFd ready_read(ready[0]), ready_write(ready[1]), go_read(go[0]), go_write(go[1]);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) return {false, false};
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Exit code 3 marks a failed start; the parent only tests for 0.
        if (::getppid() != parent) ::_exit(3);
        char byte = 1;
        if (::write(ready_write.get(), &byte, 1) != 1) ::_exit(3);
        if (::read(go_read.get(), &byte, 1) != 1) ::_exit(3);
        ::_exit(body() ? 0 : 1);
    }
    char byte = 0;
    bool started = ::read(ready_read.get(), &byte, 1) == 1;
    // Both are at the line: off they go.
    started = started && ::write(go_write.get(), &byte, 1) == 1;
    // body runs here only when the handshake succeeded.
    const bool mine = started && body();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The copy counts as true only for a normal exit with status 0.
    return {mine, started && WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

}  // namespace vindara::testing
