/*
 * Turns the argument list into one road of a variant: an empty list runs the agent, and only the
 * first argument is matched against the version, help, self-test and residency flags. Self-test
 * arguments after the first are checked one by one, and the first unknown one stops parsing with
 * an error. Also builds the usage text and judges whether the agent stayed up as long as a
 * residency check asked.
 */
#include "app/command_line.h"

#include <charconv>
#include <cstdio>
#include <optional>

#include "utilities/text.h"

namespace vindara {
namespace {

constexpr std::string_view kHoldMissing = "--hold needs a duration in milliseconds";

// Unsigned decimal with one optional leading "+", nothing else.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    // "+5" gives 5. "+" alone, "-5", a space or any trailing character gives none, since
    // from_chars must consume the whole text. A value past 64 bits fails as out of range.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string_view trim_ascii_space(std::string_view text) {
    auto is_space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// Starts at index 1, past "--self-test" itself. The listed section flags are accepted here but set
// no option.
CommandLineRoad parse_self_test(const std::vector<std::string>& arguments) {
    SelfTestOptions options;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        std::string_view argument = arguments[i];
        if (argument == "--tray" || argument == "--editor" || argument == "--inline" ||
            argument == "--shares" || argument == "--capture" || argument == "--settings")
            continue;
        if (argument.starts_with("--settings-tab=")) {
            // Drops the 15 characters of "--settings-tab=", so that prefix alone sets an empty
            // tab.
            options.settings_tab = std::string(argument.substr(15));
            continue;
        }
        // Any argument beginning "--hold" lands here, so "--holdx" takes "x" as its value and
        // fails.
        if (argument.starts_with("--hold")) {
            std::string_view value;
            if (argument == "--hold") {
                if (i + 1 >= arguments.size())
                    return SelfTestOptionError{std::string(kHoldMissing)};
                // The separate form consumes the next argument, whatever it is.
                value = arguments[++i];
            } else {
                // "--hold=250", "--hold==250" and "--hold250" all yield "250".
                value = argument.substr(6);
                while (!value.empty() && value.front() == '=') value.remove_prefix(1);
            }
            auto ms = parse_unsigned(trim_ascii_space(value));
            if (!ms)
                return SelfTestOptionError{std::string(kHoldMissing) + ", got " +
                                           quote_escaped(value)};
            // Example: 2500 ms gives 2 seconds and 500000000 nanoseconds.
            options.hold_seconds = *ms / 1000;
            options.hold_nanoseconds = static_cast<std::uint32_t>(*ms % 1000) * 1000000u;
            continue;
        }
        // Back-end names may appear anywhere and may repeat; the last one wins.
        if (argument == "x11") {
            options.display_preference = DisplayBackend::X11;
            continue;
        }
        if (argument == "wayland") {
            options.display_preference = DisplayBackend::Wayland;
            continue;
        }
        return SelfTestOptionError{"unexpected argument " + quote_escaped(argument)};
    }
    return RunSelfTest{options};
}

std::uint64_t residency_milliseconds(const std::vector<std::string>& arguments) {
    // With no argument, or one that does not parse, the check asks for 2000 ms. Every trailing
    // "ms" is removed, so "500msms" gives 500.
    if (arguments.size() < 2) return 2000;
    std::string_view value = arguments[1];
    while (value.ends_with("ms")) value.remove_suffix(2);
    return parse_unsigned(value).value_or(2000);
}

}  // namespace

CommandLineRoad parse_command_line(const std::vector<std::string>& arguments) {
    // Any first argument not matched below is unknown, even one that the self-test would accept
    // after "--self-test".
    if (arguments.empty()) return RunAgent{};
    const std::string& first = arguments.front();
    if (first == "-V" || first == "--version") return PrintVersion{};
    if (first == "-h" || first == "--help") return PrintHelp{};
    if (first == "--self-test") return parse_self_test(arguments);
    if (first == "--residency-check") return RunResidencyCheck{residency_milliseconds(arguments)};
    return UnknownArgument{first};
}

std::string usage_text() {
    std::string text = "Vindara " + std::string(kVersion) +
                       " \u2014 Free screenshots. Free sharing. No ads in the app.\n\n";
    text +=
        "usage:\n"
        "  vindara                    run the app (tray agent)\n"
        "  vindara --self-test [wayland|x11] [--hold MS] [--tray] [--editor] [--inline] "
        "[--settings] [--shares] [--capture]\n"
        "  vindara --residency-check [MS]\n"
        "  vindara --version\n"
        "\n";
    return text;
}

std::string quote_escaped(std::string_view text) {
    return "\"" + escape_for_diagnostics(text, BeyondAscii::Kept) + "\"";
}

ResidencyVerdict judge_residency(std::uint64_t asked_ms, std::uint64_t lived_ms) {
    ResidencyVerdict verdict;
    verdict.report = "residency-check: asked to stay up for " + std::to_string(asked_ms) +
                     " ms, lived for " + std::to_string(lived_ms) + " ms\n";
    // Allows 250 ms of slack. Asked 2000 and lived 1800 passes, since 2050 is not under 2000.
    // Lived 1700 gives 1950 and fails with status 1.
    if (lived_ms + 250 < asked_ms) {
        verdict.report +=
            "residency-check: the agent exited early. A tray agent holds no window, so the GTK "
            "application quits as soon as activate returns unless it is held.\n";
        verdict.exit_status = 1;
    } else {
        verdict.report += "residency-check: ok\n";
    }
    return verdict;
}

}  // namespace vindara
