/*
 * Tests the analytics event queue: a JSON file with one event per line under the state folder,
 * which track_event appends to and flush_analytics sends in batches to a fake share service. The
 * tests also cover consent switching, the crash-report switch, the size cap and how the queue
 * treats pipes, folders, links and concurrent writers. The AnalyticsTest fixture points the
 * settings at the fake service with consent on, and each test builds a client from those settings
 * through client(). The helpers seed the queue directly with numbered events and read it back as
 * lines, and sent_names decodes a recorded request to check which events went out and in what
 * order.
 */
#include "telemetry/analytics_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "support/fake_share_service.h"
#include "support/process.h"
#include "support/temp_home.h"
#include "telemetry/crash_reports.h"
#include "telemetry/installation_id.h"
#include "telemetry/test_files.h"
#include "utilities/state_file.h"

namespace vindara {
namespace {

using namespace std::chrono_literals;
using testing::FakeShareService;
using testing::read_bytes;
using testing::ScriptedReply;
using testing::ShareRoute;
using testing::TempHome;
using testing::write_bytes;

// getline splits on '\n' only, so a trailing '\r' stays in the line. Empty text gives no lines
// rather than one empty line, so an emptied queue counts as zero events, and a final line feed
// adds no empty entry.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    if (text.empty()) return lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Event i is named "event_i", has a fixed timestamp and carries one property n = i, so two calls
// with the same i give equal events; the duplicate test relies on this.
PendingEvent numbered_event(int i) {
    return PendingEvent{"event_" + std::to_string(i), "2026-01-02T03:04:05Z",
                        {{"n", std::to_string(i)}}};
}

// Parses a recorded request body and returns the "name" of each entry in its "events" array, in
// order. at() throws if the body lacks either key, which fails the calling test.
std::vector<std::string> sent_names(const testing::RecordedRequest& request) {
    std::vector<std::string> names;
    const auto body = nlohmann::json::parse(request.body);
    for (const auto& event : body.at("events"))
        names.push_back(event.at("name").get<std::string>());
    return names;
}

// Half-open range: numbered_names(1, 3) is {"event_1", "event_2"}, matching what queue_events(1,
// 3) stores.
std::vector<std::string> numbered_names(int from, int to) {
    std::vector<std::string> names;
    for (int i = from; i < to; ++i) names.push_back("event_" + std::to_string(i));
    return names;
}

class AnalyticsTest : public ::testing::Test {
  protected:
    // Consent is the exact string "true"; the no-consent test shows that "TRUE", "yes", "false" or
    // a missing key all count as off.
    AnalyticsTest() {
        settings_set_string(settings, "apiBaseURL", service.base_url());
        settings_set_string(settings, "sendAnalytics", "true");
    }

    AnalyticsClient client() const { return make_analytics_client(settings); }
    std::filesystem::path queue_path() const { return home.state_home() / "vindara" / "analytics.json"; }
    std::string queue_bytes() const { return read_bytes(queue_path()); }
    std::vector<std::string> queue_lines() const { return split_lines(queue_bytes()); }

    // Replaces any existing queue with events from to to-1 joined by '\n', with no line feed after
    // the last one, which is the layout track_event leaves.
    void queue_events(int from, int to) {
        std::string text;
        for (int i = from; i < to; ++i) {
            if (!text.empty()) text += '\n';
            text += serialize_pending_event(numbered_event(i));
        }
        write_bytes(queue_path(), text);
    }

    // The queue in a state folder of its own (set for as long as `env`
    // lives), where a cause is named once again.
    std::filesystem::path queue_in_folder_of_its_own(testing::ScopedEnv& env, int number) const {
        // Only the vindara folder is created, not the file, so each case's make function decides
        // what sits at the returned path.
        const auto state = home.state_home() / std::to_string(number);
        env.set("XDG_STATE_HOME", state.string());
        const auto path = state / "vindara" / "analytics.json";
        std::filesystem::create_directories(path.parent_path());
        return path;
    }

    // Members are initialized in declaration order: home must exist before settings, which uses
    // its config folder, and before the constructor body, which reads service.base_url().
    TempHome home;
    FakeShareService service;
    AppSettings settings =
        open_settings_suite("default", home.config_home() / "vindara" / "settings.json");
};

// With XDG_STATE_HOME unset the path falls back to HOME/.local/state, and a variable that is set
// but empty is treated as unset.
TEST_F(AnalyticsTest, PathFollowsTheStateFolderRules) {
    EXPECT_EQ(analytics_events_path(), home.state_home() / "vindara" / "analytics.json");
    testing::ScopedEnv env;
    env.unset("XDG_STATE_HOME");
    env.set("HOME", "/home/a");
    EXPECT_EQ(analytics_events_path(),
              std::filesystem::path("/home/a/.local/state/vindara/analytics.json"));
    env.set("XDG_STATE_HOME", "");
    EXPECT_EQ(analytics_events_path(),
              std::filesystem::path("/home/a/.local/state/vindara/analytics.json"));
}

// For each non-"true" value, tracking must not even create the vindara state folder, and flush
// sends nothing.
TEST_F(AnalyticsTest, WithoutConsentNothingIsCreatedReadOrSent) {
    for (const char* value : {"", "false", "TRUE", "yes"}) {
        SCOPED_TRACE(value);
        if (*value)
            settings_set_string(settings, "sendAnalytics", value);
        else
            settings_remove(settings, "sendAnalytics");
        track_event(client(), "app_started");
        EXPECT_EQ(flush_analytics(client()), 0u);
        EXPECT_FALSE(std::filesystem::exists(queue_path().parent_path()));
    }
    // A queue left from earlier stays as it is, unsent.
    queue_events(0, 3);
    // Bytes are compared whole to show that without consent the old queue is neither sent, trimmed
    // nor rewritten.
    const std::string before = queue_bytes();
    track_event(client(), "app_started");
    EXPECT_EQ(flush_analytics(client()), 0u);
    EXPECT_EQ(queue_bytes(), before);
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(AnalyticsTest, RecordingAppendsALineAndKeepsTheNewest200) {
    track_event(client(), "capture_started", mode_event_properties(CaptureMode::Display));
    auto lines = queue_lines();
    ASSERT_EQ(lines.size(), 1u);
    const auto event = parse_pending_event(lines[0]);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->name, "capture_started");
    EXPECT_EQ(event->properties, (EventProperties{{"mode", "display"}}));
    // Serializing the parsed event reproduces the stored line exactly, so the queue holds the
    // canonical serialized form.
    EXPECT_EQ(serialize_pending_event(*event), lines[0]);
    // The mask 0777 drops the file-type bits, leaving only the permissions: the queue must be
    // owner read/write only.
    struct stat info {};
    ASSERT_EQ(::stat(queue_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // With exactly 200 events (event_0 to event_199) queued, one more drops the oldest. The file
    // then holds event_1 to event_199 plus app_started, still 200 lines.
    queue_events(0, 200);
    track_event(client(), "app_started");
    lines = queue_lines();
    ASSERT_EQ(lines.size(), 200u);
    EXPECT_EQ(parse_pending_event(lines.front())->name, "event_1");
    EXPECT_EQ(parse_pending_event(lines.back())->name, "app_started");
    EXPECT_EQ(queue_bytes().back(), '}') << "no line feed after the last line";
}

TEST_F(AnalyticsTest, UnreadableLinesAreDroppedNotSent) {
    const std::string good = serialize_pending_event(numbered_event(1));
    // Of these lines, "garbage", the empty line, the blank line and the event whose ts is "never"
    // cannot be read. The good line still parses despite its "\r\n" ending. Both readable events
    // go in one request, and the queue ends empty because the unreadable lines are removed too.
    write_bytes(queue_path(), "garbage\n\n   \n" + good + "\r\n{\"name\":\"x\",\"ts\":\"never\"}\n" +
                                  serialize_pending_event(numbered_event(2)));
    EXPECT_EQ(flush_analytics(client()), 2u);
    const auto sent = service.requests(ShareRoute::Events);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent_names(sent[0]), numbered_names(1, 3));
    EXPECT_EQ(queue_bytes(), "");
}

TEST_F(AnalyticsTest, AcceptedBatchLeavesTheQueueAndTheNextFlushSendsTheNext50) {
    // Each flush sends at most the 50 oldest events. With 120 queued, the first flush sends
    // event_0 to event_49 and leaves 70 starting at event_50; the second sends event_50 to
    // event_99 and leaves 20.
    queue_events(0, 120);
    EXPECT_EQ(flush_analytics(client()), 50u);
    auto lines = queue_lines();
    ASSERT_EQ(lines.size(), 70u);
    EXPECT_EQ(parse_pending_event(lines.front())->name, "event_50");

    EXPECT_EQ(flush_analytics(client()), 50u);
    EXPECT_EQ(queue_lines().size(), 20u);

    const auto sent = service.requests(ShareRoute::Events);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent_names(sent[0]), numbered_names(0, 50));
    EXPECT_EQ(sent_names(sent[1]), numbered_names(50, 100));
    for (const auto& request : sent) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.raw_path, "/api/v1/events");
        EXPECT_EQ(request.header("content-type"), "application/json");
        EXPECT_EQ(request.header("X-Platform"), "linux");
        // ordered_json keeps keys in their parsed order, so this checks that installationId is the
        // first key and that the body is compact.
        const auto body = nlohmann::ordered_json::parse(request.body);
        EXPECT_EQ(body.begin().key(), "installationId");
        // The fixture never sets installationId, yet the body's id matches the one read from
        // settings and is a valid id.
        EXPECT_EQ(body.at("installationId"), settings_get_string(settings, "installationId"));
        EXPECT_TRUE(is_valid_installation_id(body.at("installationId").get<std::string>()));
        EXPECT_EQ(body.dump(), request.body) << "compact, keys in the line order";
    }
}

TEST_F(AnalyticsTest, AnUnacceptedBatchLeavesTheFileByteIdentical) {
    struct Case {
        const char* what;
        ScriptedReply reply;
    };
    // A 301 counts as not accepted, as do a server error, a 429, a reply later than the time limit
    // and a closed connection; none of them may change the queue.
    const std::vector<Case> cases = {
        {"server error", ScriptedReply::answer(500, R"({"error":"boom"})")},
        {"refused", ScriptedReply::answer(429)},
        {"redirect", ScriptedReply::answer(301)},
        {"no answer before the time limit", ScriptedReply::no_answer()},
        {"connection closed", ScriptedReply::closed_connection()},
    };
    queue_events(0, 60);
    const std::string before = queue_bytes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        service.script(ShareRoute::Events, c.reply);
        AnalyticsClient quick = client();
        // The 500 ms limit keeps the no-answer case short. The setting is made on this copy of the
        // client only.
        quick.request_timeout = 500ms;
        EXPECT_EQ(flush_analytics(quick), 0u);
        EXPECT_EQ(queue_bytes(), before);
    }
    // One request per case shows that a failed flush does not retry.
    EXPECT_EQ(service.requests(ShareRoute::Events).size(), cases.size());
}

TEST_F(AnalyticsTest, EachSentEventRemovesOneStoredMatchOnly) {
    // Event 0 is stored twice: once inside the batch, once after it.
    std::vector<PendingEvent> events;
    for (int i = 0; i < 50; ++i) events.push_back(numbered_event(i));
    events.push_back(numbered_event(0));
    // The batch is the first 50 stored events. Each sent event removes one stored match, so the
    // second copy of event_0, after the batch, survives.
    save_pending_events(client(), events);
    EXPECT_EQ(flush_analytics(client()), 50u);
    EXPECT_EQ(load_pending_events(client()), std::vector<PendingEvent>{numbered_event(0)});
}

TEST_F(AnalyticsTest, EventsRecordedDuringAFlushStayQueued) {
    queue_events(0, 3);
    // A held reply lets the service take the request but delays its answer until release_held, so
    // an event can be tracked while the flush is waiting.
    ScriptedReply held = ScriptedReply::answer(202, "{}");
    held.held = true;
    service.script(ShareRoute::Events, held);
    std::size_t accepted = 0;
    // accepted is captured by reference and read only after join().
    std::thread flusher([&] { accepted = flush_analytics(client()); });
    EXPECT_TRUE(
        testing::wait_until(10s, [&] { return !service.requests(ShareRoute::Events).empty(); }));
    track_event(client(), "screenshot_saved");
    service.release_held();
    flusher.join();
    // Only the three sent events leave the queue. The event tracked mid-flush stays, so acceptance
    // removes the sent events rather than restoring the file as it was before the flush.
    EXPECT_EQ(accepted, 3u);
    const auto left = load_pending_events(client());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].name, "screenshot_saved");
}

TEST_F(AnalyticsTest, NothingIsSentWithoutABaseUrlOrWithAnEmptyQueue) {
    // An empty queue returns 0 without any request. An empty base URL also returns 0 and leaves
    // the two queued events in place.
    EXPECT_EQ(flush_analytics(client()), 0u);
    queue_events(0, 2);
    AnalyticsClient nowhere = client();
    nowhere.api_base_url.clear();
    EXPECT_EQ(flush_analytics(nowhere), 0u);
    EXPECT_TRUE(service.requests().empty());
    EXPECT_EQ(queue_lines().size(), 2u);
}

TEST_F(AnalyticsTest, ConsentSwitchEmptiesTheQueueOrRecordsOneEvent) {
    queue_events(0, 5);
    AnalyticsClient off = client();
    // Turning consent off truncates an existing queue to an empty regular file rather than
    // deleting it.
    set_analytics_consent(off, false);
    EXPECT_TRUE(std::filesystem::is_regular_file(queue_path()));
    EXPECT_EQ(std::filesystem::file_size(queue_path()), 0u);
    // The override holds even where the stored setting says otherwise.
    track_event(off, "app_started");
    EXPECT_EQ(std::filesystem::file_size(queue_path()), 0u);

    // The stored setting says "false", but set_analytics_consent(on, true) still records exactly
    // one consent_changed event with enabled = "true".
    settings_set_string(settings, "sendAnalytics", "false");
    AnalyticsClient on = client();
    set_analytics_consent(on, true);
    const auto events = load_pending_events(on);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "consent_changed");
    EXPECT_EQ(events[0].properties, (EventProperties{{"enabled", "true"}}));
}

TEST_F(AnalyticsTest, TheSwitchTurnsCrashReportsOnAndOffWithAnalytics) {
    // crash_reporter() returns a reference to one shared reporter, so apply_analytics_switch acts
    // on the same object that is checked here.
    CrashReporter& reporter = crash_reporter();
    apply_analytics_switch(true);
    EXPECT_TRUE(reporter.enabled.load());
    write_crash_report(reporter, "panic", "Panic", "while on", "", "main");
    ASSERT_EQ(list_crash_reports(reporter.reports_dir).size(), 1u);

    // Off deletes what was stored and writes nothing more.
    apply_analytics_switch(false);
    EXPECT_FALSE(reporter.enabled.load());
    EXPECT_TRUE(list_crash_reports(reporter.reports_dir).empty());
    write_crash_report(reporter, "panic", "Panic", "while off", "", "main");
    EXPECT_TRUE(list_crash_reports(reporter.reports_dir).empty());
}

// Unlike an existing queue, which is truncated, a missing queue is not created when consent is
// turned off.
TEST_F(AnalyticsTest, TurningConsentOffCreatesNoFile) {
    AnalyticsClient off = client();
    set_analytics_consent(off, false);
    EXPECT_FALSE(std::filesystem::exists(queue_path()));
}

TEST_F(AnalyticsTest, AQueueThatIsNotARegularFileOrTooLargeIsLeftAlone) {
    struct Case {
        const char* what;
        void (*make)(const std::filesystem::path&);
    };
    // A named pipe, a folder and an oversized regular file at the queue's name. Two tracks and a
    // flush must leave each one unchanged, send nothing and print exactly one stderr line, so the
    // cause is named once across all three calls.
    const std::vector<Case> cases = {
        {"named pipe", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"folder", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }},
        {"over the size limit",
         [](const std::filesystem::path& p) {
             std::ofstream out(p, std::ios::binary);
             const std::string line = serialize_pending_event(numbered_event(0)) + "\n";
             // Whole lines are written while the running size is at most kPendingEventsFileLimit,
             // so the file ends above the limit by at most one line.
             for (std::uint64_t size = 0; size <= kPendingEventsFileLimit; size += line.size())
                 out << line;
         }},
    };
    // Gives each case its own numbered state folder, so cases do not see each other's queue.
    int folder = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::ScopedEnv env;
        const auto path = queue_in_folder_of_its_own(env, ++folder);
        c.make(path);
        // symlink_status looks at the path itself, without following a link, so a change of file
        // type would show.
        const auto before = std::filesystem::symlink_status(path).type();
        // size_before is 0 for the pipe and the folder, where file_size would not apply, so the
        // size checks below run only for the oversized file.
        const auto size_before =
            std::filesystem::is_regular_file(std::filesystem::symlink_status(path))
                ? std::filesystem::file_size(path)
                : 0;
        ::testing::internal::CaptureStderr();
        track_event(client(), "app_started");
        track_event(client(), "app_started");
        EXPECT_EQ(flush_analytics(client()), 0u);
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_THAT(said, ::testing::StartsWith("Vindara: "));
        if (size_before) {
            EXPECT_THAT(said, ::testing::HasSubstr("is larger than 1 MiB"));
        }
        EXPECT_EQ(std::filesystem::symlink_status(path).type(), before);
        if (size_before) {
            EXPECT_EQ(std::filesystem::file_size(path), size_before);
        }
        // Turning consent off empties what can hold events, and leaves a pipe
        // a pipe.
        AnalyticsClient off = client();
        set_analytics_consent(off, false);
        EXPECT_EQ(std::filesystem::symlink_status(path).type(), before);
        // Only the oversized regular file is emptied when consent is turned off; the pipe and the
        // folder keep their type.
        if (size_before) {
            EXPECT_EQ(std::filesystem::file_size(path), 0u);
        }
    }
    EXPECT_TRUE(service.requests().empty());
}

// A link at the queue's name is read through only to a regular file within
// the limit; every write puts the agent's own file in its place and never
// writes what it pointed at.
TEST_F(AnalyticsTest, ALinkedQueueIsReadThroughToARegularFileAndReplacedNeverWrittenThrough) {
    struct Case {
        const char* what;
        void (*make)(const std::filesystem::path& path, const std::filesystem::path& target);
        std::size_t queued;  // events after two more are recorded
        const char* said;    // the cause named once; empty: nothing said
    };
    // queued counts the events after two tracks. A link to a two-event queue is read through,
    // giving 4. The user's notes parse as no event, giving 2. /dev/zero and an oversized target
    // are refused with a message and replaced by a new queue. A dangling link quietly becomes a
    // new queue.
    const Case cases[] = {
        {"link to a queue",
         [](const std::filesystem::path& p, const std::filesystem::path& target) {
             write_bytes(target, serialize_pending_event(numbered_event(1)) + "\n" +
                                     serialize_pending_event(numbered_event(2)));
             std::filesystem::create_symlink(target, p);
         },
         4, ""},
        {"link to a user's file",
         [](const std::filesystem::path& p, const std::filesystem::path& target) {
             write_bytes(target, "the user's notes");
             std::filesystem::create_symlink(target, p);
         },
         2, ""},
        {"link to /dev/zero",
         [](const std::filesystem::path& p, const std::filesystem::path&) {
             std::filesystem::create_symlink("/dev/zero", p);
         },
         2, "is not a regular file; the link is replaced by a new queue"},
        {"link to a file over the limit",
         [](const std::filesystem::path& p, const std::filesystem::path& target) {
             // resize_file extends the empty target to one byte over the limit with zero bytes.
             write_bytes(target, "");
             std::filesystem::resize_file(target, kPendingEventsFileLimit + 1);
             std::filesystem::create_symlink(target, p);
         },
         2, "is larger than 1 MiB; the link is replaced by a new queue"},
        {"dangling link",
         [](const std::filesystem::path& p, const std::filesystem::path& target) {
             std::filesystem::create_symlink(target, p);
         },
         2, ""},
    };
    int folder = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::ScopedEnv env;
        const auto path = queue_in_folder_of_its_own(env, ++folder);
        const auto target = home.root() / ("elsewhere-" + std::to_string(folder));
        c.make(path, target);
        // A dangling link's target does not exist, and the check below makes sure tracking does
        // not create it.
        const bool target_there = std::filesystem::exists(target);
        const std::string target_before = target_there ? read_bytes(target) : std::string();

        ::testing::internal::CaptureStderr();
        track_event(client(), "app_started");
        track_event(client(), "app_started");
        const std::string said = ::testing::internal::GetCapturedStderr();
        // An empty cause means nothing at all may reach stderr.
        if (c.said[0] == '\0') {
            EXPECT_EQ(said, "");
        } else {
            EXPECT_EQ(said,
                      "Vindara: the pending events file " + path.string() + " " + c.said + "\n");
        }
        // Checked without following links: the queue's name now holds a regular file and the link
        // is gone, in every case.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
        EXPECT_EQ(load_pending_events(client()).size(), c.queued);
        EXPECT_EQ(std::filesystem::exists(target), target_there);
        if (target_there) {
            EXPECT_EQ(read_bytes(target), target_before);
        }
    }

    // Turning consent off empties a linked queue the same way.
    const auto path = queue_path();
    const auto target = home.root() / "their-queue";
    std::filesystem::create_directories(path.parent_path());
    // Links the default queue to a two-event file. Consent off must put an empty regular file in
    // the link's place and leave the target's two events untouched.
    cases[0].make(path, target);
    const std::string target_before = read_bytes(target);
    AnalyticsClient off = client();
    set_analytics_consent(off, false);
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
    EXPECT_EQ(queue_bytes(), "");
    EXPECT_EQ(read_bytes(target), target_before);
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(AnalyticsTest, ConcurrentRecordingLosesNoEvent) {
    std::vector<std::thread> threads;
    // Four threads each track 25 events, each through its own client. All 100 must be stored,
    // which stays under the 200 cap.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this] {
            for (int i = 0; i < 25; ++i) track_event(client(), "capture_completed");
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(load_pending_events(client()).size(), 100u);
}

// Two agents on one home recording at the same moment (no service here: the
// forked copy must find no thread of the test's busy).
TEST(AnalyticsQueueFile, TwoProcessesRecordingAtOnceLoseNoEvent) {
    TempHome home;
    AppSettings settings =
        open_settings_suite("default", home.config_home() / "vindara" / "settings.json");
    settings_set_string(settings, "sendAnalytics", "true");
    // Sixty events per process, 120 in all, stay under the 200-event cap, so none are dropped by
    // trimming.
    constexpr std::size_t kEach = 60;
    const auto [here, there] = testing::run_in_two_processes_at_once([&] {
        const AnalyticsClient client = make_analytics_client(settings);
        // The pid tags each event with its writer. Each writer's set of n values must hold all 60
        // numbers, so no event was lost or overwritten.
        const std::string who = std::to_string(::getpid());
        for (std::size_t i = 0; i < kEach; ++i)
            track_event(client, "capture_completed", {{"by", who}, {"n", std::to_string(i)}});
        return true;
    });
    EXPECT_TRUE(here);
    EXPECT_TRUE(there);
    const auto events = load_pending_events(make_analytics_client(settings));
    EXPECT_EQ(events.size(), 2 * kEach);
    std::map<std::string, std::set<std::string>> by_writer;
    for (const PendingEvent& event : events)
        by_writer[event.properties.at("by")].insert(event.properties.at("n"));
    EXPECT_EQ(by_writer.size(), 2u);
    for (const auto& [writer, numbers] : by_writer) EXPECT_EQ(numbers.size(), kEach) << writer;
}

// Another process holding the queue (hung in its change): an event waits a
// bounded time, is then dropped and leaves the file as it was.
TEST(AnalyticsQueueFile, AnEventWaitsForAnotherHolderAndIsDroppedWhenItHoldsOn) {
    TempHome home;
    AppSettings settings =
        open_settings_suite("default", home.config_home() / "vindara" / "settings.json");
    settings_set_string(settings, "sendAnalytics", "true");
    const AnalyticsClient client = make_analytics_client(settings);
    track_event(client, "app_started");
    const std::string before = read_bytes(client.events_path);
    {
        // A zero timeout takes the lock at once or fails. The lock is held until the end of this
        // block, acting as another process's hold.
        auto held = lock_state_file(client.events_path, std::chrono::milliseconds(0));
        ASSERT_TRUE(held);
        // This track waits a bounded time for the lock and then gives up, leaving the file
        // byte-identical.
        track_event(client, "capture_started", {{"mode", "region"}});
        EXPECT_EQ(read_bytes(client.events_path), before);
    }
    // Once the lock is released, tracking works again. The queue holds app_started and this event
    // only, so the dropped event was not retried.
    track_event(client, "capture_started", {{"mode", "region"}});
    EXPECT_EQ(load_pending_events(client).size(), 2u);
}

TEST(ModeEventPropertiesTest, NamesEachCaptureMode) {
    const std::vector<std::pair<CaptureMode, EventProperties>> cases = {
        {CaptureMode::Region, {{"mode", "region"}}},
        {CaptureMode::Window, {{"mode", "window"}}},
        {CaptureMode::Screen, {{"mode", "screen"}}},
        {CaptureMode::Display, {{"mode", "display"}}},
    };
    // Each capture mode maps to its lowercase name under the single key "mode".
    for (const auto& [mode, properties] : cases) EXPECT_EQ(mode_event_properties(mode), properties);
}

}  // namespace
}  // namespace vindara
