#pragma once
// The command line: the agent itself takes no arguments; the first argument
// only picks one of the informational or diagnostic roads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "utilities/desktop.h"
#include "utilities/version.h"

namespace vindara {

struct SelfTestOptions {
    std::optional<DisplayBackend> display_preference;  // Wayland or X11 when one was named
    std::uint64_t hold_seconds = 0;
    std::uint32_t hold_nanoseconds = 0;
    std::string settings_tab;
    bool operator==(const SelfTestOptions&) const = default;
};

struct RunAgent {};
struct PrintVersion {};
struct PrintHelp {};
struct RunSelfTest {
    SelfTestOptions options;
};
struct SelfTestOptionError {
    std::string message;  // without the "--self-test: " prefix
};
struct RunResidencyCheck {
    std::uint64_t milliseconds = 2000;
};
struct UnknownArgument {
    std::string argument;
};

using CommandLineRoad = std::variant<RunAgent, PrintVersion, PrintHelp, RunSelfTest,
                                     SelfTestOptionError, RunResidencyCheck, UnknownArgument>;

// `arguments` excludes the program name.
CommandLineRoad parse_command_line(const std::vector<std::string>& arguments);

// The usage text, ending in an empty line.
std::string usage_text();

// A text in double quotation marks with quotation marks, backslashes and
// control characters escaped, as option errors name the offending value.
std::string quote_escaped(std::string_view text);

// The residency check's verdict: lines for standard error and the exit status.
struct ResidencyVerdict {
    std::string report;
    int exit_status = 0;
};
ResidencyVerdict judge_residency(std::uint64_t asked_ms, std::uint64_t lived_ms);

}  // namespace vindara
