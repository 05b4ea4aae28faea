/*
 * Table-driven tests for both route checks: each row pairs a content type and body with the
 * refusal it expects. The row's label is streamed into the failure message, so a failing row is
 * named in the output.
 */
#include "support/fake_telemetry_routes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vindara::testing {
namespace {

// Exactly 32 letters, so the id check accepts it and rows fail only on what they vary.
const std::string kId = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef";

// Joins `count` identical events with commas; count 0 gives "events":[], which the route refuses
// as invalid_events.
std::string events_of(int count) {
    std::string events;
    for (int i = 0; i < count; ++i)
        events += std::string(i ? "," : "") +
                  R"({"name":"app_started","ts":"2026-01-02T03:04:05Z","properties":{}})";
    return R"({"installationId":")" + kId + R"(","events":[)" + events + "]}";
}

TEST(FakeTelemetryRoutes, EventsBodiesAreCheckedAsTheServiceDoes) {
    struct Case {
        std::string what, type, body;
        std::optional<std::string> refusal;
    };
    // The fifty and fifty-one rows pin the upper bound; "short id" also has an empty events list,
    // but the id is checked first, so its code wins.
    const std::vector<Case> cases = {
        {"one event", "application/json", events_of(1), std::nullopt},
        {"fifty events", "application/json; charset=utf-8", events_of(50), std::nullopt},
        {"fifty-one events", "application/json", events_of(51), "too_many_events"},
        {"no events", "application/json", events_of(0), "invalid_events"},
        {"not JSON", "application/json", "{", "invalid_json"},
        {"other type", "text/plain", events_of(1), "unsupported_media_type"},
        {"short id", "application/json", R"({"installationId":"abc","events":[]})",
         "invalid_installation_id"},
        {"property not text", "application/json",
         R"({"installationId":")" + kId +
             R"(","events":[{"name":"a","ts":"t","properties":{"n":1}}]})",
         "invalid_event"},
    };
    // EXPECT_EQ goes on after a mismatch, so every failing row is reported in one run.
    for (const Case& c : cases) EXPECT_EQ(refuse_events_body(c.type, c.body), c.refusal) << c.what;
}

TEST(FakeTelemetryRoutes, CrashBodiesAreCheckedAsTheServiceDoes) {
    struct Case {
        std::string what, body;
        std::optional<std::string> refusal;
    };
    // "no id" has no events or other fields to fault; its id check still comes before the kind
    // check, so that is the code it gets.
    const std::vector<Case> cases = {
        {"report", R"({"installationId":")" + kId + R"(","kind":"panic","reason":"r"})",
         std::nullopt},
        {"no id", R"({"kind":"panic"})", "invalid_installation_id"},
        {"no kind", R"({"installationId":")" + kId + R"("})", "invalid_report"},
        {"number value", R"({"installationId":")" + kId + R"(","kind":"panic","n":1})",
         "invalid_report"},
        {"array", R"([1,2])", "invalid_json"},
    };
    // Only the crash body varies here; the media type check is already covered by the events
    // test's "other type" row.
    for (const Case& c : cases)
        EXPECT_EQ(refuse_crash_body("application/json", c.body), c.refusal) << c.what;
}

}  // namespace
}  // namespace vindara::testing
