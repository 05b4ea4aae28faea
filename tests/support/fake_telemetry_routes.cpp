/*
 * Checks the request bodies of the two telemetry routes and returns the first refusal code, or
 * none when a body passes. Both routes run their checks in the same order: media type, JSON parse,
 * installation id, then the route's own shape. So a body with several faults gets the code of the
 * earliest one. The three helpers for the media type, the id and text fields are shared by both
 * routes.
 */
#include "support/fake_telemetry_routes.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

namespace vindara::testing {
namespace {

// Only the part before any ";" is compared, lower-cased, so "Application/JSON; charset=utf-8"
// passes; with no ";" find gives npos and substr keeps the whole string.
bool is_json_type(std::string_view content_type) {
    std::string type(content_type.substr(0, content_type.find(';')));
    std::transform(type.begin(), type.end(), type.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return type == "application/json";
}

// The id must be a string of exactly 32 letters or digits; a missing, numeric, 31-character or
// hyphenated id fails.
bool has_installation_id(const nlohmann::json& object) {
    const auto id = object.find("installationId");
    if (id == object.end() || !id->is_string()) return false;
    const auto& text = id->get_ref<const std::string&>();
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](unsigned char c) {
               return std::isalnum(c) != 0;
           });
}

bool is_text_field(const nlohmann::json& object, const char* key) {
    const auto field = object.find(key);
    return field != object.end() && field->is_string();
}

}  // namespace

std::optional<std::string> refuse_events_body(std::string_view content_type,
                                              std::string_view body) {
    if (!is_json_type(content_type)) return "unsupported_media_type";
    // With exceptions off, malformed text yields a discarded value instead of throwing; a
    // well-formed array such as [1,2] is refused here too, as invalid_json.
    const auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return "invalid_json";
    if (!has_installation_id(parsed)) return "invalid_installation_id";
    const auto events = parsed.find("events");
    // A missing, non-array or empty list shares one code; 50 events pass and 51 get
    // too_many_events.
    if (events == parsed.end() || !events->is_array() || events->empty()) return "invalid_events";
    if (events->size() > 50) return "too_many_events";
    for (const auto& event : *events) {
        if (!event.is_object() || !is_text_field(event, "name") || !is_text_field(event, "ts"))
            return "invalid_event";
        const auto properties = event.find("properties");
        if (properties == event.end() || !properties->is_object()) return "invalid_event";
        // Iterating a JSON object visits its values; every property value must be a string, and an
        // empty properties object passes.
        for (const auto& value : *properties)
            if (!value.is_string()) return "invalid_event";
    }
    return std::nullopt;
}

std::optional<std::string> refuse_crash_body(std::string_view content_type,
                                             std::string_view body) {
    if (!is_json_type(content_type)) return "unsupported_media_type";
    const auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return "invalid_json";
    if (!has_installation_id(parsed)) return "invalid_installation_id";
    if (!is_text_field(parsed, "kind")) return "invalid_report";
    // Every top-level value, installationId and kind included, must be a string, so
    // {"kind":"panic","n":1} is refused.
    for (const auto& value : parsed)
        if (!value.is_string()) return "invalid_report";
    return std::nullopt;
}

}  // namespace vindara::testing
