#pragma once
// When a save that failed is told. A settings change that cannot be written
// stays in force for the run but is lost at the next start, so the user must
// hear of it; but a folder that keeps refusing would otherwise be named at
// every change. Plain state, no I/O.

#include <optional>
#include <string>

namespace vindara {

// The failures in a row so far: none while saves succeed.
struct SaveReports {
    bool failing = false;
    std::string cause;  // the one last told on standard error
};

struct SaveReport {
    bool line = false;    // name the file and the cause on standard error
    bool notice = false;  // and tell the user on screen
};

// What to tell of one save, given its failure's cause (none when it
// succeeded), and the state for the next. The first failure is told in full;
// further failures are not, but for a line when the cause changes; once a
// save has succeeded, the next failure is told in full again.
SaveReport report_save_outcome(SaveReports& reports, const std::optional<std::string>& failure);

}  // namespace vindara
