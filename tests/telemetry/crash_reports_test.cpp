/*
 * Tests crash reports: JSON files that write_crash_report stores in a private folder under the
 * state folder, that list_crash_reports lists, that upload_crash_reports sends to a fake share
 * service and that delete_crash_reports removes. The CrashReportsTest fixture builds an enabled
 * reporter over a temp home and gives the settings an installation id; store writes hand-made
 * files whose names sort by index. only_report checks one written report's keys, compact form,
 * file name and permissions. The last tests rerun this test binary as a child process that panics,
 * then check its output and the report it left.
 */
#include "telemetry/crash_reports.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "support/fake_share_service.h"
#include "support/process.h"
#include "support/temp_home.h"
#include "telemetry/test_files.h"
#include "telemetry/installation_id.h"
#include "utilities/thread.h"

namespace vindara {
namespace {

using namespace std::chrono_literals;
using testing::FakeShareService;
using testing::ScriptedReply;
using testing::ShareRoute;
using testing::TempHome;
using testing::read_bytes;
using testing::write_bytes;

// The keys in byte order, which is the order every written report must have.
const std::vector<std::string> kReportKeys = {"appVersion", "arch",     "exception",
                                              "kind",       "osVersion", "platform",
                                              "reason",     "stack",     "thread"};

std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& path : list_crash_reports(dir)) names.push_back(path.filename().string());
    return names;
}

// Includes the setuid, setgid and sticky bits (07777). Returns 0 when stat fails, so a missing
// path fails the mode check instead of crashing.
unsigned mode_of(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// Returns the keys in stored order, because ordered_json keeps insertion order.
std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

// The one report a writer left, checked for its compact form and key order.
nlohmann::ordered_json only_report(const std::filesystem::path& dir) {
    const auto reports = list_crash_reports(dir);
    EXPECT_EQ(reports.size(), 1u);
    // Returns null when nothing was written, so callers can skip their field checks. EXPECT is
    // used rather than ASSERT because gtest's ASSERT macros only work in functions returning void.
    if (reports.empty()) return {};
    const std::string text = read_bytes(reports[0]);
    const auto report = nlohmann::ordered_json::parse(text);
    EXPECT_EQ(keys_of(report), kReportKeys);
    EXPECT_EQ(report.dump(), text) << "compact, escaped as the JSON library writes it";
    // The pattern is "crash-", 13 digits, "-", 4 digits, ".json", the form that store() copies.
    EXPECT_THAT(reports[0].filename().string(),
                ::testing::MatchesRegex(R"(crash-[0-9]{13}-[0-9]{4}\.json)"));
    EXPECT_EQ(mode_of(reports[0]), 0600u);
    // Both limits are checked on every call: the report is owner read/write only and the folder is
    // owner-only.
    EXPECT_EQ(mode_of(dir), 0700u);
    return report;
}

// Counts line feeds plus one, so an empty text counts as one line and a final line feed counts as
// an extra empty line.
std::size_t line_count(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

class CrashReportsTest : public ::testing::Test {
  protected:
    CrashReportsTest() {
        // Enabled as if consent had been given. The installation id is set so that uploads can be
        // checked for it.
        reporter.enabled.store(true);
        settings_set_string(settings, "installationId", generate_installation_id());
    }

    std::filesystem::path dir() const { return reporter.reports_dir; }
    std::string installation_id() const {
        return settings_get_string(settings, "installationId").value_or("");
    }
    void store(int index, const std::string& content) {
        char name[64];
        // Pads the index to 13 digits, for example 3 gives "crash-0000000000003-0000.json", so
        // stored files sort by index and match the writer's name form.
        std::snprintf(name, sizeof name, "crash-%013d-0000.json", index);
        write_bytes(dir() / name, content);
    }
    // A minimal report with reason "r<index>", lacking several of the written keys, which upload
    // still accepts.
    static std::string stored_report(int index) {
        return R"({"appVersion":"1.0.2","kind":"panic","reason":"r)" + std::to_string(index) +
               R"(","thread":"main"})";
    }

    TempHome home;
    FakeShareService service;
    AppSettings settings =
        open_settings_suite("default", home.config_home() / "vindara" / "settings.json");
    // Declared after home and service, whose folder and URL it uses, so both are built first.
    CrashReporter reporter{home.state_home() / "vindara" / "crash-reports", service.base_url()};
};

TEST_F(CrashReportsTest, ReportsDirFollowsTheStateFolder) {
    EXPECT_EQ(crash_reports_dir(), home.state_home() / "vindara" / "crash-reports");
}

TEST_F(CrashReportsTest, ReportTextsAreCutToOneLineAndTheirLengths) {
    struct Case {
        std::string what;
        std::string reason, stack, thread;
        std::string stored_reason, stored_thread;
        std::size_t stack_lines;
    };
    std::string sixty_lines;
    for (int i = 0; i < 60; ++i) sixty_lines += "#" + std::to_string(i) + " frame\n";
    const std::string e_acute = "\xC3\xA9";
    std::string six_hundred_accents;
    for (int i = 0; i < 600; ++i) six_hundred_accents += e_acute;
    std::string five_hundred_accents;
    for (int i = 0; i < 500; ++i) five_hundred_accents += e_acute;
    // Line breaks become spaces, so "\r\n" turns into two spaces. reason is cut to 500 characters,
    // thread to 200 and stack to 50 lines. 600 two-byte accents become 500 accents, which is 1000
    // bytes. Quotes, backslashes, control bytes and tabs are kept and left to JSON escaping. The
    // invalid byte 0xff becomes the UTF-8 replacement character.
    const std::vector<Case> cases = {
        {"line breaks", "frame\nlost\r\nhere", "#0 a\n#1 b", "vindara-cap\nture", "frame lost  here",
         "vindara-cap ture", 2},
        {"long texts", std::string(600, 'x'), sixty_lines, std::string(300, 't'),
         std::string(500, 'x'), std::string(200, 't'), 50},
        {"characters, not bytes", six_hundred_accents, "", "", five_hundred_accents, "", 1},
        {"quotes and controls", "a \"quoted\" \\ \x01 tab\t", "", "", "a \"quoted\" \\ \x01 tab\t",
         "", 1},
        {"broken UTF-8", "bad \xff byte", "", "", "bad \xEF\xBF\xBD byte", "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a missing folder, so only_report sees only this case's report.
        std::filesystem::remove_all(dir());
        write_crash_report(reporter, "panic", kPanicExceptionName, c.reason, c.stack, c.thread);
        const auto report = only_report(dir());
        if (report.is_null()) continue;
        EXPECT_EQ(report.at("reason"), c.stored_reason);
        EXPECT_EQ(report.at("thread"), c.stored_thread);
        EXPECT_EQ(line_count(report.at("stack").get<std::string>()), c.stack_lines);
        EXPECT_EQ(report.at("appVersion"), "1.0.2");
        EXPECT_EQ(report.at("kind"), "panic");
        EXPECT_EQ(report.at("exception"), kPanicExceptionName);
        EXPECT_EQ(report.at("platform"), "linux");
        EXPECT_EQ(report.at("osVersion"), os_pretty_name());
    }
}

TEST_F(CrashReportsTest, DisabledReporterWritesNothing) {
    reporter.enabled.store(false);
    write_crash_report(reporter, "panic", kPanicExceptionName, "r", "s", "t");
    // A disabled reporter does not even create the folder.
    EXPECT_FALSE(std::filesystem::exists(dir()));
}

TEST_F(CrashReportsTest, AnOpenFolderFromEarlierIsMadePrivate) {
    std::filesystem::create_directories(dir());
    // The folder exists beforehand with every permission set. only_report then checks that writing
    // made it 0700.
    std::filesystem::permissions(dir(), std::filesystem::perms::all);
    write_crash_report(reporter, "panic", kPanicExceptionName, "r", "s", "t");
    only_report(dir());
}

TEST_F(CrashReportsTest, AnEleventhReportDeletesTheOldest) {
    // Eleven writes keep ten files. The oldest, r0, is deleted, and the listing runs oldest first,
    // from r1 to r10.
    for (int i = 0; i < 11; ++i)
        write_crash_report(reporter, "panic", kPanicExceptionName, "r" + std::to_string(i), "", "");
    const auto reports = list_crash_reports(dir());
    ASSERT_EQ(reports.size(), 10u);
    for (std::size_t i = 0; i < reports.size(); ++i)
        EXPECT_EQ(nlohmann::json::parse(read_bytes(reports[i])).at("reason"),
                  "r" + std::to_string(i + 1));
}

TEST_F(CrashReportsTest, OnlyNamesEndingInJsonAreReports) {
    // A report name must end in lowercase ".json" with at least one character before it: ".json"
    // alone is excluded, "..json" counts, and ".tmp" or upper case do not. The listing is sorted
    // by name.
    for (const char* name : {"b.json", "a.json", ".json", "c.json.tmp", "d.JSON", "e", "..json"})
        write_bytes(dir() / name, "{}");
    EXPECT_EQ(names_in(dir()), (std::vector<std::string>{"..json", "a.json", "b.json"}));
    // A missing folder gives an empty list, not an error.
    EXPECT_TRUE(list_crash_reports(dir() / "missing").empty());
}

TEST_F(CrashReportsTest, OneRunSendsTheFiveOldestAndDeletesBrokenOnesUnsent) {
    // Report 3 is a JSON array, not an object. One run handles only the five oldest: 3 is deleted
    // unsent, 1, 2, 4 and 5 are sent and deleted, and 6 and 7 wait for a later run.
    for (int i = 1; i <= 7; ++i) store(i, i == 3 ? "[1,2,3]" : stored_report(i));
    EXPECT_EQ(upload_crash_reports(reporter, settings, 5s), 4u);

    const auto sent = service.requests(ShareRoute::Crashes);
    ASSERT_EQ(sent.size(), 4u);
    std::vector<std::string> reasons;
    for (const auto& request : sent) {
        EXPECT_EQ(request.raw_path, "/api/v1/crashes");
        EXPECT_EQ(request.header_names().size() >= 2, true);
        EXPECT_EQ(request.header("content-type"), "application/json");
        EXPECT_EQ(request.header("X-Platform"), "linux");
        const auto body = nlohmann::json::parse(request.body);
        // Unlike the analytics body, the keys are in byte order, as plain nlohmann::json sorts
        // them when dumping.
        EXPECT_EQ(body.dump(), request.body) << "compact, keys in byte order";
        EXPECT_EQ(body.at("installationId"), installation_id());
        reasons.push_back(body.at("reason").get<std::string>());
    }
    EXPECT_EQ(reasons, (std::vector<std::string>{"r1", "r2", "r4", "r5"}));
    EXPECT_EQ(names_in(dir()), (std::vector<std::string>{"crash-0000000000006-0000.json",
                                                         "crash-0000000000007-0000.json"}));
}

TEST_F(CrashReportsTest, BrokenReportsAreDeletedWithoutBeingSent) {
    // Plain text, a JSON string, an empty file, truncated JSON and null are each deleted without
    // any request, and none counts as sent.
    const std::vector<std::string> broken = {"not json", "\"text\"", "", "{\"a\":", "null"};
    for (std::size_t i = 0; i < broken.size(); ++i)
        store(static_cast<int>(i + 1), broken[i]);
    EXPECT_EQ(upload_crash_reports(reporter, settings, 5s), 0u);
    EXPECT_TRUE(service.requests().empty());
    EXPECT_TRUE(names_in(dir()).empty());
}

TEST_F(CrashReportsTest, AReportTheServiceDidNotAcceptStays) {
    struct Case {
        const char* what;
        ScriptedReply reply;
    };
    const std::vector<Case> cases = {
        {"server error", ScriptedReply::answer(500)},
        {"not found", ScriptedReply::answer(404)},
        {"no answer before the time limit", ScriptedReply::no_answer()},
        {"connection closed", ScriptedReply::closed_connection()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir());
        store(1, stored_report(1));
        store(2, stored_report(2));
        const std::string kept = read_bytes(list_crash_reports(dir())[0]);
        service.script(ShareRoute::Crashes, c.reply);
        // The scripted failure answers report 1, which stays byte-identical. The run goes on to
        // report 2, which is accepted and deleted, so the result is 1. The 500 ms limit keeps the
        // no-answer case short.
        EXPECT_EQ(upload_crash_reports(reporter, settings, 500ms), 1u);
        const auto left = list_crash_reports(dir());
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0].filename(), "crash-0000000000001-0000.json");
        EXPECT_EQ(read_bytes(left[0]), kept);
    }
}

TEST_F(CrashReportsTest, WithoutConsentOrAddressNothingIsSent) {
    store(1, stored_report(1));
    // Both a disabled reporter and one without a base URL send nothing and keep the stored report.
    reporter.enabled.store(false);
    EXPECT_EQ(upload_crash_reports(reporter, settings, 5s), 0u);
    reporter.enabled.store(true);
    CrashReporter nowhere(dir(), "");
    nowhere.enabled.store(true);
    EXPECT_EQ(upload_crash_reports(nowhere, settings, 5s), 0u);
    EXPECT_TRUE(service.requests().empty());
    EXPECT_EQ(names_in(dir()).size(), 1u);
}

TEST_F(CrashReportsTest, AFolderOrReportThatIsALinkIsNeitherSentNorDeleted) {
    // Another program's folder of JSON files, linked in place of the
    // reports folder.
    const auto elsewhere = home.root() / "elsewhere";
    write_bytes(elsewhere / "crash-0000000000001-0000.json", stored_report(1));
    write_bytes(elsewhere / "settings.json", "{\"theirs\":true}");
    std::filesystem::create_directories(dir().parent_path());
    std::filesystem::create_symlink(elsewhere, dir());

    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(list_crash_reports(dir()).empty());
    EXPECT_EQ(upload_crash_reports(reporter, settings, 5s), 0u);
    EXPECT_EQ(delete_crash_reports(reporter), 0u);
    write_crash_report(reporter, "panic", kPanicExceptionName, "r", "", "");
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "Vindara: the crash reports folder " + dir().string() +
                        " is a symbolic link; it is left as it is\n");
    EXPECT_TRUE(service.requests().empty());
    EXPECT_EQ(names_in(elsewhere),
              (std::vector<std::string>{"crash-0000000000001-0000.json", "settings.json"}));
    EXPECT_TRUE(std::filesystem::is_symlink(dir()));

    // A report that is a link, in the agent's own folder, is left too.
    std::filesystem::remove(dir());
    store(2, stored_report(2));
    std::filesystem::create_symlink(elsewhere / "settings.json",
                                    dir() / "crash-0000000000003-0000.json");
    // Report 2 is real and is sent and deleted. The linked report is neither sent nor deleted, so
    // the later delete finds nothing to count.
    EXPECT_EQ(upload_crash_reports(reporter, settings, 5s), 1u);
    EXPECT_EQ(delete_crash_reports(reporter), 0u);
    EXPECT_TRUE(std::filesystem::is_symlink(dir() / "crash-0000000000003-0000.json"));
    EXPECT_EQ(read_bytes(elsewhere / "settings.json"), "{\"theirs\":true}");
    EXPECT_EQ(service.requests(ShareRoute::Crashes).size(), 1u);
}

TEST_F(CrashReportsTest, DeletingRemovesEveryReportIncludingForeignOnes) {
    write_crash_report(reporter, "panic", kPanicExceptionName, "r", "", "");
    write_bytes(dir() / "someone-else.json", "{}");
    write_bytes(dir() / "notes.txt", "keep");
    write_bytes(dir() / "crash-1-0.json.tmp", "half");
    // Every name ending in ".json" is removed, whatever its prefix; here that is two files. Other
    // files stay, and the count returned is what was deleted.
    EXPECT_EQ(delete_crash_reports(reporter), 2u);
    EXPECT_TRUE(names_in(dir()).empty());
    EXPECT_TRUE(std::filesystem::exists(dir() / "notes.txt"));
    EXPECT_TRUE(std::filesystem::exists(dir() / "crash-1-0.json.tmp"));
}

TEST(OsPrettyNameTest, ReadsPrettyNameOnly) {
    // Only the PRETTY_NAME value is used, without quotes or a trailing '\r'. A missing key gives
    // "linux", an empty value gives "", an indented line is ignored, and the first of two
    // PRETTY_NAME lines wins.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME=Fedora Linux 39\r\n", "Fedora Linux 39"},
        {"NAME=Arch Linux\nID=arch\n", "linux"},
        {"PRETTY_NAME=\"\"\n", ""},
        {"PRETTY_NAME=\n", ""},
        {"  PRETTY_NAME=\"indented\"\nPRETTY_NAME=\"second\"\n", "second"},
        {"PRETTY_NAME=\"first\"\nPRETTY_NAME=\"second\"\n", "first"},
        {"", "linux"},
    };
    for (const auto& [text, name] : cases) EXPECT_EQ(os_pretty_name_from(text), name) << text;
}

// The body of the child process of the next test: it panics as told by the
// environment, with the crash reporting the agent installs at start.
TEST(CrashReportChild, PanicsAsTold) {
    const char* where = std::getenv("VINDARA_TEST_PANIC_ON");
    // Skipped in a normal run, so the suite does not panic itself.
    if (where == nullptr) GTEST_SKIP() << "run by PanicInAChildProcess";
    install_crash_reporting();
    // The message holds quotes and a line feed, to check both the raw output and the one-line
    // stored reason.
    const auto body = [] { panic("frame \"lost\"\nin the pipe"); };
    const std::string_view on(where);
    if (on == "main") body();
    // spawn_thread names its thread. A plain std::thread has no name, so the "foreign" report's
    // thread field is empty.
    if (on == "spawned") (void)spawn_thread("vindara-capture", body)->join();
    if (on == "foreign") std::thread(body).join();
    // Reached only if panic returned. _Exit(0) then gives exit status 0, which fails the parent's
    // SIGABRT check.
    std::_Exit(0);
}

TEST(CrashReportsProcessTest, PanicInAChildProcess) {
    struct Case {
        const char* on;
        bool consent;
        std::string thread;
    };
    // The last case has consent off, and the child must leave no reports folder at all.
    const std::vector<Case> cases = {
        {"main", true, "main"},
        {"spawned", true, "vindara-capture"},
        {"foreign", true, ""},
        {"spawned", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.on) + (c.consent ? " with consent" : " without consent"));
        TempHome home;
        AppSettings settings =
            open_settings_suite("default", home.config_home() / "vindara" / "settings.json");
        settings_set_string(settings, "sendAnalytics", c.consent ? "true" : "false");
        const auto output_path = home.root() / "output";
        // The parent closes its copy of the output file right after starting the child, and the
        // child's output lands in the file.
        const int output = ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(output, 0);
        testing::ProcessOptions options;
        options.output_fd = output;
        options.environment = {{"VINDARA_TEST_PANIC_ON", c.on}};
        // /proc/self/exe reruns this test binary, filtered to the child test.
        auto child = testing::ChildProcess::start(
            {"/proc/self/exe", "--gtest_filter=CrashReportChild.PanicsAsTold"}, options);
        ::close(output);
        ASSERT_TRUE(child.has_value()) << child.error().message;
        // 128 plus the signal number is the status for a child killed by SIGABRT.
        EXPECT_EQ(child->wait_for_exit(60s), 128 + SIGABRT);

        const std::string said = read_bytes(output_path);
        // The output names the panic's file, line and column, then prints the message verbatim
        // with its line feed, and ends there.
        EXPECT_THAT(said, ::testing::ContainsRegex(
                              "panicked at [^\n]*crash_reports_test\\.cpp:[0-9]+:[0-9]+:\n"
                              "frame \"lost\"\nin the pipe\n$"));

        const auto dir = home.state_home() / "vindara" / "crash-reports";
        if (!c.consent) {
            EXPECT_FALSE(std::filesystem::exists(dir));
            continue;
        }
        const auto report = only_report(dir);
        if (report.is_null()) continue;
        // In the stored reason the line feed has become a space while the quotes are kept.
        EXPECT_EQ(report.at("reason"), "frame \"lost\" in the pipe");
        EXPECT_EQ(report.at("thread"), c.thread);
        const std::string stack = report.at("stack");
        EXPECT_THAT(stack, ::testing::StartsWith("#0 0x"));
        EXPECT_LE(line_count(stack), kCrashStackLines);
        // The stack may hold no path under the temp home.
        EXPECT_EQ(stack.find(home.root().string()), std::string::npos);
    }
}

}  // namespace
}  // namespace vindara
