// The process entry: prepares the environment while the process is still
// single-threaded, then picks a road by the first argument only.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/command_line.h"
#include "app/process_setup.h"
#include "app/self_test.h"

namespace {

// Runs the application with a deadline of start plus `milliseconds`, then measures on the same
// steady clock how long it really ran; judge_residency turns the asked and measured times into the
// report and the exit status.
int run_residency_check(std::uint64_t milliseconds) {
    auto start = std::chrono::steady_clock::now();
    (void)vindara::run_application(start + std::chrono::milliseconds(milliseconds));
    auto lived = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - start)
                     .count();
    auto verdict = vindara::judge_residency(milliseconds, static_cast<std::uint64_t>(lived));
    std::fputs(verdict.report.c_str(), stderr);
    return verdict.exit_status;
}

}  // namespace

int main(int argc, char** argv) {
    vindara::prepare_agent_process();

    // argv[0] is left out; the copy is also handed to the self-test.
    std::vector<std::string> arguments(argv + 1, argv + argc);
    auto road = vindara::parse_command_line(arguments);
    // Each command-line choice maps to an exit status: 0 for version and help, 2 for option errors
    // and unknown arguments.
    return std::visit(
        [&arguments](auto&& choice) -> int {
            using T = std::decay_t<decltype(choice)>;
            if constexpr (std::is_same_v<T, vindara::RunAgent>) {
                // No deadline: the agent runs until it ends by itself.
                return vindara::run_application(std::nullopt);
            } else if constexpr (std::is_same_v<T, vindara::PrintVersion>) {
                std::printf("Vindara %s\n", std::string(vindara::kVersion).c_str());
                return 0;
            } else if constexpr (std::is_same_v<T, vindara::PrintHelp>) {
                std::fputs(vindara::usage_text().c_str(), stderr);
                return 0;
            } else if constexpr (std::is_same_v<T, vindara::RunSelfTest>) {
                return vindara::run_self_test(choice.options, arguments);
            } else if constexpr (std::is_same_v<T, vindara::SelfTestOptionError>) {
                std::fprintf(stderr, "--self-test: %s\n%s", choice.message.c_str(),
                             vindara::usage_text().c_str());
                return 2;
            } else if constexpr (std::is_same_v<T, vindara::RunResidencyCheck>) {
                return run_residency_check(choice.milliseconds);
            } else {
                std::fprintf(stderr, "unknown argument: %s\n%s", choice.argument.c_str(),
                             vindara::usage_text().c_str());
                return 2;
            }
        },
        road);
}
