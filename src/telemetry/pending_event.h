#pragma once
// One queued usage event and its line in the pending events file:
// {"name":"...","ts":"...","properties":{...}} with the keys in that order,
// the properties in key order, no spaces, standard JSON escaping.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vindara {

using EventProperties = std::map<std::string, std::string>;

struct PendingEvent {
    std::string name;
    std::string ts;  // RFC 3339 UTC, whole seconds
    EventProperties properties;
    bool operator==(const PendingEvent&) const = default;
};

// A line longer than this is refused on reading and never written: real
// events are a few dozen bytes, and the cap keeps one hostile line cheap.
inline constexpr std::size_t kMaxPendingEventLineBytes = 4096;

// One line, without a line break. Text that is not valid UTF-8 is written
// with U+FFFD in place of the broken bytes.
std::string serialize_pending_event(const PendingEvent& event);

// The event of one stored line, or none when the line is not a JSON object
// with a text "name", a text "ts" that reads as an RFC 3339 time, and, when
// present, a "properties" object of texts. Extra keys are ignored.
std::optional<PendingEvent> parse_pending_event(std::string_view line);

// The upload body: {"installationId":"...","events":[...]} with each event as
// its stored line, oldest first, no spaces.
std::string build_events_body(std::string_view installation_id,
                              const std::vector<PendingEvent>& events);

}  // namespace vindara
