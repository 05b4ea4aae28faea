// When a failed save is told: once per run of failures, again after a save
// has succeeded in between, and a line when the cause changes.
#include "settings/save_reports.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vindara {
namespace {

TEST(SaveReports, AFailureIsToldOnceUntilASaveSucceeds) {
    struct Step {
        std::optional<std::string> failure;  // none: the save succeeded
        bool line;
        bool notice;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const std::string full = "No space left on device";
    const std::string denied = "Permission denied";
    const Case cases[] = {
        {"saves that succeed tell nothing",
         {{std::nullopt, false, false}, {std::nullopt, false, false}}},
        {"the first failure is told in full, the next ones not",
         {{full, true, true}, {full, false, false}, {full, false, false}}},
        {"a success in between makes the next failure told again",
         {{full, true, true}, {std::nullopt, false, false}, {full, true, true}}},
        {"a new cause is named, without a second notice",
         {{full, true, true}, {denied, true, false}, {denied, false, false}}},
        {"a failure after successes only", {{std::nullopt, false, false}, {denied, true, true}}},
    };
    for (const Case& c : cases) {
        SaveReports reports;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            const SaveReport report = report_save_outcome(reports, step.failure);
            EXPECT_EQ(report.line, step.line) << c.name << ", step " << i;
            EXPECT_EQ(report.notice, step.notice) << c.name << ", step " << i;
        }
    }
}

}  // namespace
}  // namespace vindara
