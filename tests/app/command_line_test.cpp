/*
 * Checks how parse_command_line maps an argument list to one alternative of its result: run the
 * agent, print the version or help, report an unknown argument, run the self-test with parsed
 * options or an option error, or run the residency check with a duration. judge_residency is
 * checked for its exit status and report text, and usage_text for its first line, its usage
 * section and its ending. Most cases are tables run through the parser with the first argument as
 * failure label.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

namespace vindara {
namespace {

using Args = std::vector<std::string>;

TEST(CommandLine, FirstArgumentChoosesTheRoad) {
    // An empty list runs the agent.
    EXPECT_TRUE(std::holds_alternative<RunAgent>(parse_command_line({})));
    EXPECT_TRUE(std::holds_alternative<PrintVersion>(parse_command_line(Args{"-V"})));
    // Only the first argument picks the road: the "x" after --version is ignored.
    EXPECT_TRUE(std::holds_alternative<PrintVersion>(parse_command_line(Args{"--version", "x"})));
    EXPECT_TRUE(std::holds_alternative<PrintHelp>(parse_command_line(Args{"-h"})));
    EXPECT_TRUE(std::holds_alternative<PrintHelp>(parse_command_line(Args{"--help"})));
    // Matching is exact and case-sensitive, so "--VERSION" is unknown and carried back as given.
    auto unknown = parse_command_line(Args{"--VERSION"});
    ASSERT_TRUE(std::holds_alternative<UnknownArgument>(unknown));
    EXPECT_EQ(std::get<UnknownArgument>(unknown).argument, "--VERSION");
    // No prefix matching.
    EXPECT_TRUE(std::holds_alternative<UnknownArgument>(parse_command_line(Args{"--vers"})));
}

TEST(CommandLine, SelfTestOptions) {
    struct Case {
        Args args;
        std::string error;  // empty: accepted
        SelfTestOptions expected;
    };
    // The last of x11/wayland wins. "--hold 1500" gives 1 and 500000000, that is 1 s plus
    // 500000000 ns. With repeated --hold, only the last one counts: "+2000" then "3" gives 3000000
    // ns. The other view flags leave these fields unchanged. Error messages quote the bad text
    // with its quote and tab escaped.
    const Case cases[] = {
        {{"--self-test"}, "", {}},
        {{"--self-test", "x11", "wayland"}, "", {DisplayBackend::Wayland, 0, 0, ""}},
        {{"--self-test", "wayland", "x11"}, "", {DisplayBackend::X11, 0, 0, ""}},
        {{"--self-test", "--settings-tab="}, "", {std::nullopt, 0, 0, ""}},
        {{"--self-test", "--settings-tab=legal", "--tray", "--editor", "--inline", "--settings",
          "--shares", "--capture"},
         "",
         {std::nullopt, 0, 0, "legal"}},
        {{"--self-test", "--hold", "1500"}, "", {std::nullopt, 1, 500000000, ""}},
        {{"--self-test", "--hold=500"}, "", {std::nullopt, 0, 500000000, ""}},
        {{"--self-test", "--hold500"}, "", {std::nullopt, 0, 500000000, ""}},
        {{"--self-test", "--hold==500"}, "", {std::nullopt, 0, 500000000, ""}},
        {{"--self-test", "--hold= 250 "}, "", {std::nullopt, 0, 250000000, ""}},
        {{"--self-test", "--hold=+2000", "--hold=3"}, "", {std::nullopt, 0, 3000000, ""}},
        {{"--self-test", "--hold"}, "--hold needs a duration in milliseconds", {}},
        {{"--self-test", "--hold=-5"}, "--hold needs a duration in milliseconds, got \"-5\"", {}},
        {{"--self-test", "--hold=+"}, "--hold needs a duration in milliseconds, got \"+\"", {}},
        {{"--self-test", "--hold", "99999999999999999999"},
         "--hold needs a duration in milliseconds, got \"99999999999999999999\"",
         {}},
        {{"--self-test", "--hold=1\n"}, "", {std::nullopt, 0, 1000000, ""}},
        {{"--self-test", "--hold=a\"b"},
         "--hold needs a duration in milliseconds, got \"a\\\"b\"",
         {}},
        {{"--self-test", "X11"}, "unexpected argument \"X11\"", {}},
        {{"--self-test", "--hold=1", "bad\tone", "x11"}, "unexpected argument \"bad\\tone\"", {}},
    };
    for (const auto& c : cases) {
        auto road = parse_command_line(c.args);
        // The label is the first argument after the command, enough to tell the cases apart in a
        // failure message.
        std::string label = c.args.size() > 1 ? c.args[1] : "(none)";
        if (c.error.empty()) {
            ASSERT_TRUE(std::holds_alternative<RunSelfTest>(road)) << label;
            EXPECT_EQ(std::get<RunSelfTest>(road).options, c.expected) << label;
        } else {
            ASSERT_TRUE(std::holds_alternative<SelfTestOptionError>(road)) << label;
            EXPECT_EQ(std::get<SelfTestOptionError>(road).message, c.error) << label;
        }
    }
}

TEST(CommandLine, ResidencyDuration) {
    struct Case {
        Args args;
        std::uint64_t ms;
    };
    // With no number the default is 2000 ms. A trailing "ms" may be repeated or given as its own
    // argument. A leading space or non-digit text falls back to 2000, while a leading "+" is
    // accepted.
    const Case cases[] = {
        {{"--residency-check"}, 2000},
        {{"--residency-check", "800"}, 800},
        {{"--residency-check", "1500ms"}, 1500},
        {{"--residency-check", "1500msms"}, 1500},
        {{"--residency-check", "1500", "ms"}, 1500},
        {{"--residency-check", "soon"}, 2000},
        {{"--residency-check", "ms"}, 2000},
        {{"--residency-check", " 5"}, 2000},
        {{"--residency-check", "+7"}, 7},
    };
    for (const auto& c : cases) {
        auto road = parse_command_line(c.args);
        ASSERT_TRUE(std::holds_alternative<RunResidencyCheck>(road));
        EXPECT_EQ(std::get<RunResidencyCheck>(road).milliseconds, c.ms)
            << (c.args.size() > 1 ? c.args[1] : "");
    }
}

TEST(CommandLine, ResidencyVerdictAllowsAQuarterSecondOfSlack) {
    // The slack is 250 ms. Asked 2000 and lived 1800 is 200 short, which passes with status 0;
    // lived 1700 is 300 short, which fails with status 1.
    EXPECT_EQ(judge_residency(2000, 1800).exit_status, 0);  // 200 ms early: fine
    auto early = judge_residency(2000, 1700);               // 300 ms early: not
    EXPECT_EQ(early.exit_status, 1);
    EXPECT_EQ(early.report,
              "residency-check: asked to stay up for 2000 ms, lived for 1700 ms\n"
              "residency-check: the agent exited early. A tray agent holds no window, so the "
              "GTK application quits as soon as activate returns unless it is held.\n");
    // Living past the asked time is reported as ok.
    EXPECT_EQ(judge_residency(800, 805).report,
              "residency-check: asked to stay up for 800 ms, lived for 805 ms\n"
              "residency-check: ok\n");
}

TEST(CommandLine, UsageText) {
    const std::string usage = usage_text();
    // Only the first line is compared whole; the rest is checked by the usage section it contains
    // and by its blank-line ending.
    EXPECT_EQ(usage.substr(0, usage.find('\n')),
              "Vindara 1.0.2 \u2014 Free screenshots. Free sharing. No ads in the app.");
    EXPECT_NE(usage.find("\n\nusage:\n  vindara                    run the app (tray agent)\n"),
              std::string::npos);
    EXPECT_TRUE(usage.ends_with("  vindara --version\n\n"));
}

}  // namespace
}  // namespace vindara
