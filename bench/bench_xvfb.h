#pragma once
// A private Xvfb for a whole benchmark run: DISPLAY points at it while it
// lives, and it is ended by its process id.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace vindara::bench {

class BenchXvfb {
  public:
    BenchXvfb(int width, int height) {
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const std::string fd = std::to_string(fds[1]);
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        std::vector<const char*> argv = {"Xvfb",         "-displayfd", fd.c_str(), "-noreset",
                                         "-nolisten",    "tcp",        "-screen",  "0",
                                         screen.c_str(), nullptr};
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv.data()),
                         environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (pid_ > 0 && !number.empty()) {
            setenv("DISPLAY", (":" + number).c_str(), 1);
            unsetenv("WAYLAND_DISPLAY");
            up_ = true;
        }
    }
    ~BenchXvfb() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    BenchXvfb(const BenchXvfb&) = delete;
    BenchXvfb& operator=(const BenchXvfb&) = delete;
    bool up() const { return up_; }

  private:
    pid_t pid_ = -1;
    bool up_ = false;
};

}  // namespace vindara::bench
