#pragma once
// Stand-ins for desktop programs (openers, file managers): each stub is a
// script in a temporary folder put in front of PATH that appends its argument
// vector to a log and exits with a chosen status. PATH is restored at the end.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/scoped_env.h"
#include "utilities/glib_ptr.h"

namespace vindara::testing {

struct StubCall {
    std::string program;            // the name it was called by
    std::vector<std::string> args;  // without the program name
    bool operator==(const StubCall&) const = default;
};

class StubPrograms {
  public:
    enum class Path {
        // Stubs come first; the machine's own programs stay reachable.
        kPrepend,
        // Only the stubs are on PATH, so "that program is not installed" can
        // be tested whatever the machine has.
        kStubsOnly,
    };

    explicit StubPrograms(Path mode = Path::kPrepend);
    StubPrograms(const StubPrograms&) = delete;
    StubPrograms& operator=(const StubPrograms&) = delete;

    // Adds (or replaces) a stub named `name` that logs its call, writes
    // `output` to standard output and exits with `exit_status`.
    void add(const std::string& name, int exit_status = 0, std::string_view output = {});

    // Adds (or replaces) a stub named `name` that logs its call, then waits
    // until release_held() (or, so that nothing can hang the run, half a
    // minute: then it exits with status 1 and writes nothing), then writes
    // `output` (any bytes) to standard output and exits with status 0.
    void add_held(const std::string& name, std::string_view output = {});
    // Lets every held stub go on, those called later included.
    void release_held();

    const std::filesystem::path& folder() const { return bin_; }
    // Every call so far, in order.
    std::vector<StubCall> calls() const;
    std::vector<StubCall> calls_of(std::string_view name) const;
    // Waits until at least `count` calls were logged (programs are often
    // started without waiting for them); returns the calls seen by then.
    std::vector<StubCall> wait_for_calls(
        size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  private:
    // The script's first lines: the interpreter and the logging of its call;
    // throws std::invalid_argument for a name that is not a plain program name.
    std::string logging_lines(const std::string& name) const;

    TempDir folder_{"vindara-stubs"};
    std::filesystem::path bin_;
    std::filesystem::path log_;
    // Held stubs wait for a lock on this file, which this object holds until
    // release_held().
    std::filesystem::path gate_;
    UniqueFd gate_lock_;
    bool released_ = false;
    ScopedEnv env_;
};

}  // namespace vindara::testing
