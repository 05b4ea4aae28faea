/*
 * Turns queued events into their stored line and into the upload body, and reads a stored line
 * back. Both writers build the same ordered object per event and dump it the same way, so an event
 * in the body matches its line.
 */
#include "telemetry/pending_event.h"

#include <nlohmann/json.hpp>

#include "utilities/timestamps.h"

namespace vindara {
namespace {

// Insertion order is the line's key order: name, ts, properties.
using OrderedJson = nlohmann::ordered_json;

OrderedJson event_object(const PendingEvent& event) {
    OrderedJson properties = OrderedJson::object();
    // EventProperties is a std::map, so the properties come out and are inserted in key order.
    for (const auto& [key, value] : event.properties) properties[key] = value;
    OrderedJson object = OrderedJson::object();
    object["name"] = event.name;
    object["ts"] = event.ts;
    object["properties"] = std::move(properties);
    return object;
}

std::string compact(const OrderedJson& value) {
    // An indent of -1 gives one line with no spaces; the replace handler writes U+FFFD for invalid
    // UTF-8 instead of throwing.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string serialize_pending_event(const PendingEvent& event) {
    return compact(event_object(event));
}

std::optional<PendingEvent> parse_pending_event(std::string_view line) {
    // Checked before parsing, so an overlong line costs no parse.
    if (line.size() > kMaxPendingEventLineBytes) return std::nullopt;
    // With exceptions off, malformed text comes back as a discarded value rather than throwing.
    const auto parsed = nlohmann::json::parse(line, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;

    const auto name = parsed.find("name");
    const auto ts = parsed.find("ts");
    if (name == parsed.end() || !name->is_string()) return std::nullopt;
    if (ts == parsed.end() || !ts->is_string()) return std::nullopt;
    PendingEvent event{name->get<std::string>(), ts->get<std::string>(), {}};
    if (!parse_rfc3339_utc(event.ts)) return std::nullopt;

    if (const auto properties = parsed.find("properties"); properties != parsed.end()) {
        if (!properties->is_object()) return std::nullopt;
        for (const auto& [key, value] : properties->items()) {
            // One property that is not text, a number for example, rejects the whole line, not
            // just that property.
            if (!value.is_string()) return std::nullopt;
            event.properties[key] = value.get<std::string>();
        }
    }
    return event;
}

std::string build_events_body(std::string_view installation_id,
                              const std::vector<PendingEvent>& events) {
    OrderedJson list = OrderedJson::array();
    for (const PendingEvent& event : events) list.push_back(event_object(event));
    OrderedJson body = OrderedJson::object();
    body["installationId"] = std::string(installation_id);
    body["events"] = std::move(list);
    return compact(body);
}

}  // namespace vindara
