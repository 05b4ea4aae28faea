#pragma once
// Crash reports: with the user's consent, a panic leaves one small JSON file
// in the agent's state folder (crash-reports/, mode 0700; files 0600), and
// once per process a worker uploads the oldest five to the share service.
//
// A report holds the version, architecture, OS name, the panic's fixed
// message, a cut-down stack of module offsets and the thread's name: nothing
// the user made or typed.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "settings/app_settings.h"
#include "utilities/panic.h"

namespace vindara {

inline constexpr std::size_t kMaxStoredCrashReports = 10;
inline constexpr std::size_t kCrashReportsPerUpload = 5;
inline constexpr std::size_t kCrashReasonChars = 500;
inline constexpr std::size_t kCrashThreadChars = 200;
inline constexpr std::size_t kCrashStackLines = 50;
// The "exception" of every panic report.
inline constexpr std::string_view kPanicExceptionName = "Panic";

std::filesystem::path crash_reports_dir();

// Everything the panic path needs is made here, before any panic: a report
// is written without touching the heap.
struct CrashReporter {
    CrashReporter(std::filesystem::path reports_dir, std::string api_base_url);
    CrashReporter(const CrashReporter&) = delete;
    CrashReporter& operator=(const CrashReporter&) = delete;

    const std::filesystem::path reports_dir;
    const std::string api_base_url;  // without trailing "/"
    const std::string os_version;    // os_pretty_name() when made
    // Follows the user's consent; nothing is written while it is false.
    std::atomic<bool> enabled{false};
};

// The process's reporter, made on first call from the environment and the
// settings of that moment.
CrashReporter& crash_reporter();

// Sets the reporter's switch from "sendAnalytics" and makes report_panic the
// panic hook. Called once at start, before any window exists.
void install_crash_reporting();

// The panic hook's work: one report when enabled. Printing the panic and
// ending the process are panic()'s.
void report_panic(CrashReporter& reporter, const PanicInfo& info);

// Writes one report when enabled: the texts are cut as the file format says
// (reason and thread to one line of 500 and 200 characters, the stack to 50
// lines), then the folder is pruned to the newest ten reports. Uses only
// async-signal-safe calls and a static buffer; a second report written while
// one is being written is dropped.
void write_crash_report(const CrashReporter& reporter, std::string_view kind,
                        std::string_view exception, std::string_view reason,
                        std::string_view stack, std::string_view thread);

// Stored reports (names ending in ".json"), oldest first.
std::vector<std::filesystem::path> list_crash_reports(const std::filesystem::path& dir);
// Posts the oldest five with the installation id added; accepted ones and
// broken ones are deleted, the rest kept for the next start. Returns how many
// the service accepted.
std::size_t upload_crash_reports(const CrashReporter& reporter, const AppSettings& settings,
                                 std::chrono::milliseconds timeout);
std::size_t upload_crash_reports(const CrashReporter& reporter);
std::size_t delete_crash_reports(const CrashReporter& reporter);

// The one-time worker of the first activation: crash reports, then analytics.
void crash_upload_thread();

// PRETTY_NAME of /etc/os-release, else "linux".
std::string os_pretty_name();
// The same rule over the text of an os-release file.
std::string os_pretty_name_from(std::string_view os_release);

// Whether a file name ends in the extension "json": the text after the last
// dot, which must not be the name's first character.
bool has_json_extension(std::string_view name) noexcept;

}  // namespace vindara
