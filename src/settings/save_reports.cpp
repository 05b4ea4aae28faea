/*
 * Turns each save's outcome into what to tell: success clears the failure run, a first failure is
 * told in full, and a repeat is logged only when its cause changes.
 */
#include "settings/save_reports.h"

namespace vindara {

SaveReport report_save_outcome(SaveReports& reports, const std::optional<std::string>& failure) {
    if (!failure) {
        reports = {};
        return {};
    }
    SaveReport report;
    report.notice = !reports.failing;
    report.line = !reports.failing || reports.cause != *failure;
    reports.failing = true;
    reports.cause = *failure;
    return report;
}

}  // namespace vindara
