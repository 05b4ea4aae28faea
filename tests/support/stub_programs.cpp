#include "support/stub_programs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vindara::testing {
namespace {

// Arguments are separated by a unit separator and each call ends with a
// record separator and a line feed, so arguments holding spaces or even line
// feeds come back intact.
constexpr char kFieldEnd = '\x1f';
constexpr char kCallEnd = '\x1e';
// util-linux's, present on every Debian system.
constexpr std::string_view kFlockProgram = "/usr/bin/flock";

std::string shell_quote(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

}  // namespace

StubPrograms::StubPrograms(Path mode)
    : bin_(folder_.path() / "bin"),
      log_(folder_.path() / "calls.log"),
      gate_(folder_.path() / "gate") {
    std::filesystem::create_directories(bin_);
    std::ofstream(log_).flush();
    if (mode == Path::kStubsOnly) {
        env_.set("PATH", bin_.string());
    } else {
        const char* old = std::getenv("PATH");
        env_.set("PATH", bin_.string() + (old && *old ? ":" + std::string(old) : ""));
    }
}

std::string StubPrograms::logging_lines(const std::string& name) const {
    if (name.empty() || name.find('/') != std::string::npos)
        throw std::invalid_argument("a stub needs a plain program name: " + name);
    // One printf of the whole record, so calls made at the same moment do not
    // interleave within a line. Only shell built-ins are used: PATH may hold
    // nothing but stubs.
    return "#!/bin/sh\nrecord=$(printf '%s\\037' " + shell_quote(name) +
           " \"$@\")\nprintf '%s\\036\\n' \"$record\" >> " + shell_quote(log_.string()) + "\n";
}

void StubPrograms::add_held(const std::string& name, std::string_view output) {
    const std::string logging = logging_lines(name);
    if (!gate_lock_ && !released_) {
        gate_lock_ = UniqueFd(::open(gate_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (!gate_lock_ || flock(gate_lock_.get(), LOCK_EX) != 0)
            throw std::runtime_error("cannot lock " + gate_.string());
    }
    // Every byte as an octal escape of printf's format: the output may hold
    // anything, a NUL included.
    std::string escaped;
    for (unsigned char byte : output) {
        char code[8];
        std::snprintf(code, sizeof code, "\\%03o", byte);
        escaped += code;
    }
    const auto script = bin_ / name;
    {
        std::ofstream out(script, std::ios::trunc);
        // flock(1) by its full name, as PATH may hold nothing but stubs.
        // The lock is taken on a descriptor of the gate, so that no other
        // program is needed.
        out << logging << "exec 9>>" << shell_quote(gate_.string()) << "\n"
            << shell_quote(kFlockProgram) << " -w 30 9 || exit 1\n"
            << "exec 9>&-\n"
            << "printf '" << escaped << "'\n"
            << "exit 0\n";
        if (!out) throw std::runtime_error("cannot write " + script.string());
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
}

void StubPrograms::release_held() {
    released_ = true;
    gate_lock_.reset();
}

void StubPrograms::add(const std::string& name, int exit_status, std::string_view output) {
    const std::string logging = logging_lines(name);
    const auto script = bin_ / name;
    {
        std::ofstream out(script, std::ios::trunc);
        out << logging;
        if (!output.empty()) out << "printf '%s' " << shell_quote(output) << "\n";
        out << "exit " << exit_status << "\n";
        if (!out) throw std::runtime_error("cannot write " + script.string());
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
}

std::vector<StubCall> StubPrograms::calls() const {
    std::ifstream in(log_, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();

    std::vector<StubCall> result;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(std::string{kCallEnd, '\n'}, start);
        if (end == std::string::npos) break;  // none, or a call still being written
        std::vector<std::string> fields;
        size_t field_start = start;
        for (size_t i = start; i < end; ++i) {
            if (text[i] == kFieldEnd) {
                fields.push_back(text.substr(field_start, i - field_start));
                field_start = i + 1;
            }
        }
        if (!fields.empty()) {
            StubCall call;
            call.program = fields.front();
            call.args.assign(fields.begin() + 1, fields.end());
            result.push_back(std::move(call));
        }
        start = end + 2;
    }
    return result;
}

std::vector<StubCall> StubPrograms::calls_of(std::string_view name) const {
    std::vector<StubCall> result;
    for (auto& call : calls())
        if (call.program == name) result.push_back(std::move(call));
    return result;
}

std::vector<StubCall> StubPrograms::wait_for_calls(size_t count,
                                                   std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto seen = calls();
        if (seen.size() >= count || std::chrono::steady_clock::now() >= deadline) return seen;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace vindara::testing
