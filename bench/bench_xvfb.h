#pragma once
// Private servers for a whole benchmark run, ended by their process ids:
// an Xvfb (DISPLAY points at it while it lives) and a session bus
// (DBUS_SESSION_BUS_ADDRESS), as the agent always has one; without it GLib
// would try to launch a bus of its own on first use, a cost no user pays.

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

// A server started with `argv`, where "{fd}" stands for the descriptor on
// which it writes one line once it is ready; `announced` is that line.
class AnnouncingServer {
  public:
    explicit AnnouncingServer(std::vector<std::string> argv) {
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<const char*> args;
        for (std::string& a : argv) {
            if (const auto at = a.find("{fd}"); at != std::string::npos)
                a.replace(at, 4, std::to_string(fds[1]));
            args.push_back(a.c_str());
        }
        args.push_back(nullptr);
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, const_cast<char**>(args.data()),
                         environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') announced_ += c;
        close(fds[0]);
        if (pid_ <= 0) announced_.clear();
    }
    ~AnnouncingServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    AnnouncingServer(const AnnouncingServer&) = delete;
    AnnouncingServer& operator=(const AnnouncingServer&) = delete;
    const std::string& announced() const { return announced_; }

  private:
    pid_t pid_ = -1;
    std::string announced_;
};

class BenchXvfb {
  public:
    BenchXvfb(int width, int height)
        : server_({"Xvfb", "-displayfd", "{fd}", "-noreset", "-nolisten", "tcp", "-screen", "0",
                   std::to_string(width) + "x" + std::to_string(height) + "x24"}) {
        if (server_.announced().empty()) return;
        setenv("DISPLAY", (":" + server_.announced()).c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        up_ = true;
    }
    bool up() const { return up_; }

  private:
    AnnouncingServer server_;
    bool up_ = false;
};

class BenchBus {
  public:
    BenchBus() : server_({"dbus-daemon", "--session", "--nofork", "--print-address={fd}"}) {
        if (server_.announced().empty()) return;
        setenv("DBUS_SESSION_BUS_ADDRESS", server_.announced().c_str(), 1);
        up_ = true;
    }
    bool up() const { return up_; }

  private:
    AnnouncingServer server_;
    bool up_ = false;
};

}  // namespace vindara::bench
