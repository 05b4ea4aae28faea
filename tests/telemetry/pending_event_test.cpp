/*
 * Tests the line format for queued events. serialize_pending_event writes a compact JSON object
 * with the keys name, ts and properties, in that order and with properties sorted by key.
 * parse_pending_event must read such lines back to an equal event and give nullopt for anything
 * malformed. build_events_body wraps an installation id and a list of events into the upload body,
 * keeping the events in order.
 */
#include "telemetry/pending_event.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vindara {
namespace {

// Properties given as zeta then alpha come out as alpha then zeta. Each line must also parse back
// to an event equal to the one written.
TEST(PendingEventTest, LinesAreCompactWithKeysInTheirOrder) {
    struct Case {
        PendingEvent event;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{"app_started", "2026-01-02T03:04:05Z", {}},
         R"({"name":"app_started","ts":"2026-01-02T03:04:05Z","properties":{}})"},
        {{"capture_started", "2026-01-02T03:04:05Z", {{"mode", "region"}}},
         R"({"name":"capture_started","ts":"2026-01-02T03:04:05Z","properties":{"mode":"region"}})"},
        {{"x", "2026-01-02T03:04:05Z", {{"zeta", "1"}, {"alpha", "2"}}},
         R"({"name":"x","ts":"2026-01-02T03:04:05Z","properties":{"alpha":"2","zeta":"1"}})"},
        // Quotes, backslashes and control characters, in keys as well, stay
        // inside their strings: the line is still one valid JSON object.
        {{"a\"b", "2026-01-02T03:04:05Z", {{"k\"ey", "v\\al\nue\x01"}}},
         R"({"name":"a\"b","ts":"2026-01-02T03:04:05Z","properties":{"k\"ey":"v\\al\nue\u0001"}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(serialize_pending_event(c.event), c.line);
        EXPECT_EQ(parse_pending_event(c.line), c.event);
    }
}

// The invalid byte 0xff is written as a replacement character, so the line stays valid and reads
// back with U+FFFD in place of the bad byte.
TEST(PendingEventTest, BrokenUtf8IsWrittenAsReplacementCharacters) {
    const PendingEvent event{"bad\xff", "2026-01-02T03:04:05Z", {}};
    const std::string line = serialize_pending_event(event);
    const auto back = parse_pending_event(line);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, "bad\xEF\xBF\xBD");
}

// Accepted: missing properties, which become empty; whitespace; any key order; unknown keys, which
// are ignored; and an offset time kept as written. Rejected: wrong types, a missing name or ts, a
// time that is not a timestamp, non-objects, truncated text, raw control bytes, broken UTF-8,
// trailing data, an empty line, and a line over kMaxPendingEventLineBytes, where the name alone
// reaches the limit.
TEST(PendingEventTest, OnlyWellFormedEventLinesAreRead) {
    struct Case {
        std::string what;
        std::string line;
        std::optional<PendingEvent> event;
    };
    const std::string ts = "2026-01-02T03:04:05Z";
    const std::vector<Case> cases = {
        {"no properties", R"({"name":"a","ts":")" + ts + R"("})", PendingEvent{"a", ts, {}}},
        {"spaces and other key order",
         R"( { "properties" : { "mode" : "window" } , "ts" : ")" + ts + R"(" , "name" : "a" } )",
         PendingEvent{"a", ts, {{"mode", "window"}}}},
        {"extra key ignored", R"({"name":"a","ts":")" + ts + R"(","extra":[1,2]})",
         PendingEvent{"a", ts, {}}},
        {"offset time kept as read", R"({"name":"a","ts":"2026-01-02T05:04:05+02:00"})",
         PendingEvent{"a", "2026-01-02T05:04:05+02:00", {}}},
        {"bad time", R"({"name":"a","ts":"yesterday"})", std::nullopt},
        {"no time", R"({"name":"a"})", std::nullopt},
        {"no name", R"({"ts":")" + ts + R"("})", std::nullopt},
        {"name not text", R"({"name":7,"ts":")" + ts + R"("})", std::nullopt},
        {"property not text", R"({"name":"a","ts":")" + ts + R"(","properties":{"n":1}})",
         std::nullopt},
        {"properties not an object", R"({"name":"a","ts":")" + ts + R"(","properties":"x"})",
         std::nullopt},
        {"array", R"([{"name":"a","ts":")" + ts + R"("}])", std::nullopt},
        {"cut short", R"({"name":"a","ts":")" + ts, std::nullopt},
        {"unescaped control character", "{\"name\":\"a\x01\",\"ts\":\"" + ts + "\"}", std::nullopt},
        {"broken UTF-8", "{\"name\":\"a\xff\",\"ts\":\"" + ts + "\"}", std::nullopt},
        {"two objects", R"({"name":"a","ts":")" + ts + R"("}{})", std::nullopt},
        {"too long",
         R"({"name":")" + std::string(kMaxPendingEventLineBytes, 'a') + R"(","ts":")" + ts + R"("})",
         std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(parse_pending_event(c.line), c.event);
    }
}

// The body puts installationId before events and keeps the event order; an empty list still gives
// an events array, written as [].
TEST(PendingEventTest, BatchBodyHoldsTheIdAndTheEventsInOrder) {
    const std::vector<PendingEvent> events = {
        {"first", "2026-01-02T03:04:05Z", {}},
        {"second", "2026-01-02T03:04:06Z", {{"mode", "screen"}}},
    };
    EXPECT_EQ(build_events_body("ID", events),
              R"({"installationId":"ID","events":[)"
              R"({"name":"first","ts":"2026-01-02T03:04:05Z","properties":{}},)"
              R"({"name":"second","ts":"2026-01-02T03:04:06Z","properties":{"mode":"screen"}}]})");
    EXPECT_EQ(build_events_body("ID", {}), R"({"installationId":"ID","events":[]})");
}

}  // namespace
}  // namespace vindara
